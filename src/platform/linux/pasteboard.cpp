// The CLIPBOARD selection through GTK. The program owns the selection and answers every request from a copy
// of what it was given, until another program takes the selection.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its status type with a macro.
#undef Status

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

// A clipboard belongs to a seat with a keyboard; a display without one (a compositor with no input) has no
// clipboard at all, and GTK would fail on it without a word.
bool has_keyboard_seat(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  return seat != nullptr && gdk_seat_get_keyboard(seat) != nullptr;
}

// Whether one of the program's windows holds the keyboard focus: a Wayland compositor takes a selection only
// from the focused client and cancels it later, unseen, otherwise.
bool has_keyboard_focus() {
  GList* windows = gtk_window_list_toplevels();
  bool active = false;
  for (GList* item = windows; item != nullptr && !active; item = item->next)
    active = gtk_window_is_active(GTK_WINDOW(item->data));
  g_list_free(windows);
  return active;
}

// After the offer: does the program own the selection now? On X11 the server says so; elsewhere the offer
// only stands while the program has the keyboard focus.
bool owns_selection(GdkDisplay* display) {
  if (GDK_IS_X11_DISPLAY(display))
    return gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) != nullptr;
  return has_keyboard_focus();
}

Status offer(Contents contents, bool html) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !has_keyboard_seat(display)) return fail(std::string(kPasteboardUnavailable));
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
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
  // Only a confirmed write lets the program say that the snippet is on the clipboard.
  if (!owns_selection(display)) {
    gtk_clipboard_clear(clipboard);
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
