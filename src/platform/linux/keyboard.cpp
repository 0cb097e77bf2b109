// The paste chord on X11. Every call opens a display connection of its own: the paste thread must never share
// the toolkit's connection, and a short-lived connection costs about a millisecond.

#include <glib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/facilities.h"

// Last: Xlib defines macros (Status, True, None) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/active_window.h"
#include "platform/linux/xtest_keymap.h"

namespace sh::platform::linux_desktop {

namespace {

// How long a key lent to V keeps it after the chord was sent.
constexpr std::chrono::milliseconds kSpareKeyLent{1000};

struct DisplayConnection {
  DisplayConnection() : display(XOpenDisplay(nullptr)) {}
  ~DisplayConnection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Display* display;
};

bool has_xtest(Display* display) {
  int event_base, error_base, major, minor;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
}

bool on_path(const std::string& program) {
  gchar* found = g_find_program_in_path(program.c_str());
  bool present = found != nullptr;
  g_free(found);
  return present;
}

// The modifier keys other than Control that are down right now (Shift, Alt, Super, ...). Synthetic key events
// on X11 combine with the keys the user holds, so a held Shift would turn the chord into Control+Shift+V.
std::vector<KeyCode> held_modifiers(Display* display) {
  std::vector<KeyCode> held;
  char keys[32];
  XQueryKeymap(display, keys);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return held;
  for (int modifier = 0; modifier < 8; ++modifier) {
    // Lock is a state rather than a held key, and Control is part of the chord anyway.
    if (modifier == LockMapIndex || modifier == ControlMapIndex) continue;
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
      if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) held.push_back(code);
    }
  }
  XFreeModifiermap(map);
  return held;
}

}  // namespace

void init_xlib_threads() {
  XInitThreads();
}

bool XTestKeyboard::can_post_keys() {
  DisplayConnection connection;
  return connection.display != nullptr && has_xtest(connection.display);
}

// XTest keys go to the window that holds the X input focus. Under Xwayland a native Wayland window's focus
// shows as no focus at all, and keys sent then would reach whatever X window happens to lie under the
// pointer; a focus on the root window is the same on a desktop without a window manager. Some window managers
// park the focus on a window of their own instead (an invisible 1x1 window, under Xwayland while a Wayland
// window is active): where the window manager says which window is active, its saying "none" settles it.
bool XTestKeyboard::has_paste_target() {
  DisplayConnection connection;
  Display* display = connection.display;
  if (display == nullptr) return true;  // cannot tell; can_post_keys already said no
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  bool target = focus != None && focus != PointerRoot && focus != DefaultRootWindow(display) &&
                net_active_window(display) != Window{None};
  if (!target) pasteboard_.expect_manual_paste();
  return target;
}

// Linux keys, and no settings path: where keys may be posted differs from desktop to desktop.
std::string XTestKeyboard::manual_paste_hint(ManualPaste why) {
  std::string hint = "Der Baustein liegt in der Zwischenablage. Füge ihn mit Strg+V ein.";
  if (why == ManualPaste::keys_not_permitted)
    return "Schnipselhort kann auf diesem Bildschirm keine Tasten senden. " + hint;
  return hint;
}

bool XTestKeyboard::post_paste_chord() {
  DisplayConnection connection;
  Display* display = connection.display;
  if (display == nullptr || !has_xtest(display)) return true;  // can_post_keys has said so already
  // One chord at a time: a key lent to V by one paste is not to be taken back under another.
  static std::mutex one_chord;
  std::lock_guard lock(one_chord);
  std::optional<PasteChordKeys> keys = paste_chord_keys(display);
  if (!keys) {
    pasteboard_.expect_manual_paste();
    return false;
  }
  // The chord is exactly Control+V: modifiers the user still holds are let go for its duration and pressed
  // again afterwards, so that the server's state matches the keyboard once more.
  std::vector<KeyCode> held = held_modifiers(display);
  for (KeyCode code : held) XTestFakeKeyEvent(display, code, False, CurrentTime);
  XTestFakeKeyEvent(display, keys->control, True, CurrentTime);
  XTestFakeKeyEvent(display, keys->v, True, CurrentTime);
  XTestFakeKeyEvent(display, keys->v, False, CurrentTime);
  XTestFakeKeyEvent(display, keys->control, False, CurrentTime);
  for (KeyCode code : held) XTestFakeKeyEvent(display, code, True, CurrentTime);
  XSync(display, False);
  if (keys->v_on_spare_key) {
    // Applications read a key's symbol from the map when they handle the key, which may be a while after it
    // was sent: the lent key keeps V until then.
    std::this_thread::sleep_for(kSpareKeyLent);
    return_spare_key(display, keys->v);
  }
  return true;
}

// Posting keys through XTest needs no permission; the settings page only matters when the display offers no
// XTest at all, where the desktop's accessibility settings are the closest place to look.
std::optional<std::vector<std::string>> XTestKeyboard::permission_settings_command() {
  static const std::vector<std::vector<std::string>> kOpeners = {
      {"gnome-control-center", "universal-access"},
      {"systemsettings", "kcm_access"},
      {"xfce4-accessibility-settings"},
      {"mate-at-properties"},
  };
  for (const auto& opener : kOpeners)
    if (on_path(opener.front())) return opener;
  return std::nullopt;
}

}  // namespace sh::platform::linux_desktop
