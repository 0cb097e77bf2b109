// The CLIPBOARD selection through GTK. The program owns the selection and answers every request from a copy
// of what it was given, until another program takes the selection.
//
// In a Wayland session the program runs on Xwayland, and some compositors pass an X client's clipboard on to
// Wayland clients only while an Xwayland window holds the keyboard focus; they look once, when the selection
// changes hands, and not again. A write made while none of the program's windows had the focus is therefore
// offered once more, unchanged, when one of them takes it, provided the program still owns the selection.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its status type with a macro.
#undef Status

#include "base/log.h"
#include "platform/linux/facilities.h"

namespace sh::platform::linux_desktop {

namespace {

enum Target : guint { kHtml, kUtf8, kLatin1 };

struct Contents {
  std::string html;  // empty in plain mode
  std::string text;
  bool with_html = false;
};

// What was offered in a Wayland session while no window of the program had the focus, as long as GTK still
// serves it; the focus coming to one of the program's windows offers it again.
const Contents* unfocused_offer = nullptr;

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
  if (user == unfocused_offer) unfocused_offer = nullptr;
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

// A Wayland session in which the program runs on Xwayland.
bool on_xwayland(GdkDisplay* display) {
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return GDK_IS_X11_DISPLAY(display) && wayland != nullptr && *wayland != '\0';
}

Status offer(Contents contents);

// Runs from the main loop once a window of the program has taken the focus.
gboolean offer_again(gpointer) {
  GdkDisplay* display = gdk_display_get_default();
  if (unfocused_offer == nullptr || display == nullptr || !has_keyboard_focus()) return G_SOURCE_REMOVE;
  // Never over what another program copied since: it owns the selection then, or is about to.
  if (!owns_selection(display)) return G_SOURCE_REMOVE;
  log_failure(offer(*unfocused_offer), "offering the clipboard again once the program has the focus");
  return G_SOURCE_REMOVE;
}

gboolean on_focus_in(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  // The window is made active only after the signal's hooks have run.
  if (unfocused_offer != nullptr && GTK_IS_WINDOW(g_value_get_object(&params[0])))
    g_idle_add(offer_again, nullptr);
  return TRUE;  // stays for the program's life
}

void watch_window_focus() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  // Every toplevel of the program, the ones to come included.
  g_type_class_ref(GTK_TYPE_WINDOW);
  g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, on_focus_in, nullptr,
                             nullptr);
}

Status offer(Contents contents) {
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
  bool html = contents.with_html;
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
  if (on_xwayland(display) && !has_keyboard_focus()) {
    unfocused_offer = owned;
    watch_window_focus();
  }
  return ok();
}

}  // namespace

Status GtkPasteboard::write_html(std::string_view html_document, std::string_view text) {
  return offer(Contents{std::string(html_document), std::string(text), true});
}

Status GtkPasteboard::write_text(std::string_view text) {
  return offer(Contents{std::string(), std::string(text), false});
}

}  // namespace sh::platform::linux_desktop
