// The CLIPBOARD selection through GTK. The program owns the selection and answers every request from a copy
// of what it was given, until another program takes the selection.
//
// In a Wayland session the program runs on Xwayland. Some compositors pass an X client's clipboard on to
// Wayland clients only while an Xwayland window has the keyboard focus, and look only when the selection
// changes hands; when one of their X windows takes the focus, they hand their own Wayland clipboard to the X
// side. A write made while no window of the program had the focus would never reach Wayland clients there. So
// when the user is told to paste the last write by hand, it is offered again, unchanged, once a window of the
// program has the focus, unless someone copied something else meanwhile.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its status type with a macro.
#undef Status

#include <optional>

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

// Makes the program the selection's owner, serving a copy of `contents`.
Status publish(const Contents& contents) {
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
  auto* owned = new Contents(contents);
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

// ---------------------------------------------------------------------------------------------------------------
// Offering a write again once the program has the focus. Main thread only, as everything here.

// A compositor that answers each new offer by handing its own clipboard over again would have the program
// offer without end; a few offers are enough for the one hand-over that comes with the focus.
constexpr int kOffersAgain = 3;

struct KeptWrite {
  Contents contents;
  // The user was told to paste it by hand: from now on the focus coming to the program offers it again.
  bool manual_paste = false;
  int offers_left = kOffersAgain;
  // Changes of hands the server reported before the write's own came from before the write.
  bool owned_since = false;
};
// The program's last write in a Wayland session, while nobody has copied anything since.
std::optional<KeptWrite> kept;
bool offer_scheduled = false;

gboolean offer_again(gpointer) {
  offer_scheduled = false;
  if (!kept || !kept->manual_paste || kept->offers_left == 0 || !has_keyboard_focus()) return G_SOURCE_REMOVE;
  --kept->offers_left;
  log_failure(publish(kept->contents), "offering the clipboard again once the program has the focus");
  return G_SOURCE_REMOVE;
}

// Runs after the toolkit's own handling of the events that came before, the focus among them.
void offer_again_soon() {
  if (!kept || !kept->manual_paste || offer_scheduled) return;
  offer_scheduled = true;
  g_idle_add(offer_again, nullptr);
}

gboolean on_focus_in(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  if (GTK_IS_WINDOW(g_value_get_object(&params[0]))) offer_again_soon();
  return TRUE;  // stays for the program's life
}

// The selection changed hands. Taken by someone else while the program has the focus, it is the compositor
// handing its own clipboard over as a window of the program took the focus: nobody can have copied anything
// elsewhere meanwhile. Taken while the program lacks the focus, someone copied, and that stands.
void on_owner_change(GtkClipboard*, GdkEventOwnerChange* event, gpointer) {
  if (!kept) return;
  if (event->owner != nullptr && gdk_window_get_window_type(event->owner) != GDK_WINDOW_FOREIGN) {
    kept->owned_since = true;
    return;
  }
  if (!kept->owned_since) return;
  if (has_keyboard_focus())
    offer_again_soon();
  else
    kept.reset();
}

void watch_focus_and_owner(GtkClipboard* clipboard) {
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_signal_connect(clipboard, "owner-change", G_CALLBACK(on_owner_change), nullptr);
  // Every toplevel of the program, the ones to come included. The window is made active after the signal's
  // hooks have run, hence the idle callback.
  g_type_class_ref(GTK_TYPE_WINDOW);
  g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, on_focus_in, nullptr,
                             nullptr);
}

// A write of the program's own: published, and kept in a Wayland session. Whether the compositor took it
// cannot be told from here: the focus the toolkit reports lags behind a menu's keyboard grab.
Status offer(Contents contents) {
  kept.reset();
  if (Status published = publish(contents); !published) return published;
  GdkDisplay* display = gdk_display_get_default();
  if (on_xwayland()) {
    watch_focus_and_owner(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
    kept = KeptWrite{std::move(contents)};
  }
  return ok();
}

}  // namespace

bool on_xwayland() {
  GdkDisplay* display = gdk_display_get_default();
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return display != nullptr && GDK_IS_X11_DISPLAY(display) && wayland != nullptr && *wayland != '\0';
}

void GtkPasteboard::expect_manual_paste() {
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        if (kept) {
          kept->manual_paste = true;
          // One of the program's windows may have the focus already.
          offer_again_soon();
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

Status GtkPasteboard::write_html(std::string_view html_document, std::string_view text) {
  return offer(Contents{std::string(html_document), std::string(text), true});
}

Status GtkPasteboard::write_text(std::string_view text) {
  return offer(Contents{std::string(), std::string(text), false});
}

}  // namespace sh::platform::linux_desktop
