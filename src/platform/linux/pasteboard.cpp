// The CLIPBOARD selection through GTK. The program owns the selection and answers every request from a copy
// of what it was given, until another program takes the selection.

#include <gtk/gtk.h>

#include "platform/linux/facilities.h"

namespace sh::platform::linux_desktop {

namespace {

enum Target : guint { kHtml, kUtf8, kLatin1 };

struct Contents {
  std::string html;  // empty in plain mode
  std::string text;
};

void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  const auto* contents = static_cast<const Contents*>(user);
  const std::string& bytes = info == kHtml ? contents->html : contents->text;
  switch (info) {
    case kHtml:
    case kUtf8:
      // Raw UTF-8 in the requested target's own type, as text/html and UTF8_STRING readers expect.
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
      break;
    case kLatin1:
      // STRING and TEXT: GTK converts to the encodings these old targets stand for.
      gtk_selection_data_set_text(data, bytes.data(), static_cast<gint>(bytes.size()));
      break;
  }
}

void release(GtkClipboard*, gpointer user) {
  delete static_cast<Contents*>(user);
}

Status offer(Contents contents, bool html) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail(std::string(kPasteboardUnavailable));
  static const GtkTargetEntry kHtmlTargets[] = {
      {const_cast<gchar*>("text/html"), 0, kHtml},
      {const_cast<gchar*>("UTF8_STRING"), 0, kUtf8},
      {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kUtf8},
      {const_cast<gchar*>("TEXT"), 0, kLatin1},
      {const_cast<gchar*>("STRING"), 0, kLatin1},
  };
  const GtkTargetEntry* targets = html ? kHtmlTargets : kHtmlTargets + 1;
  guint count = html ? G_N_ELEMENTS(kHtmlTargets) : G_N_ELEMENTS(kHtmlTargets) - 1;
  auto* owned = new Contents(std::move(contents));
  // On success GTK owns `owned` and frees it through `release` when the selection changes hands.
  if (!gtk_clipboard_set_with_data(clipboard, targets, count, serve, release, owned)) {
    delete owned;
    return fail(std::string(kPasteboardWriteFailed));
  }
  // A clipboard manager may keep the snippet after the program has ended.
  gtk_clipboard_set_can_store(clipboard, targets, static_cast<gint>(count));
  return ok();
}

}  // namespace

Status GtkPasteboard::write_html(std::string_view html_document, std::string_view text) {
  return offer(Contents{std::string(html_document), std::string(text)}, true);
}

Status GtkPasteboard::write_text(std::string_view text) {
  return offer(Contents{std::string(), std::string(text)}, false);
}

}  // namespace sh::platform::linux_desktop
