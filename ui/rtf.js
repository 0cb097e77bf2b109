// Reader for the former application's RTF snippets (rtfToHtml).
