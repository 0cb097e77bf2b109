#include <algorithm>
#include <vector>

#include "base/log.h"

// Last: Xlib defines macros (Status, True, None) that clash with ordinary names.
#include "platform/linux/xtest_keymap.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace sh::platform::linux_desktop {

namespace {

bool is_xtest_device(Display* display, int device) {
  Atom property = XInternAtom(display, "XTEST Device", True);
  if (property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, bytes_after = 0;
  unsigned char* data = nullptr;
  bool xtest = XIGetProperty(display, device, property, 0, 1, False, AnyPropertyType, &type, &format, &items,
                             &bytes_after, &data) == Success &&
               format == 8 && items == 1 && data[0] != 0;
  if (data != nullptr) XFree(data);
  return xtest;
}

// The master keyboard paired with the master pointer `pointer`; with 0, the one paired with the virtual core
// pointer, the lowest-numbered master pointer, which the server gives a connection without a client pointer.
std::optional<int> master_keyboard(const XIDeviceInfo* devices, int count, int pointer) {
  const XIDeviceInfo* chosen = nullptr;
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (device.use != XIMasterPointer) continue;
    if (pointer != 0 ? device.deviceid == pointer : chosen == nullptr || device.deviceid < chosen->deviceid)
      chosen = &device;
  }
  if (chosen == nullptr) return std::nullopt;
  return chosen->attachment;
}

// The XTEST slave of the master keyboard that this connection's keys go to, or none without XInput 2.
std::optional<int> xtest_keyboard(Display* display) {
  int opcode, event, error;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2, minor = 0;
  if (XIQueryVersion(display, &major, &minor) != Success) return std::nullopt;
  // Answers 0 while the connection has no client pointer yet.
  int pointer = 0;
  XIGetClientPointer(display, None, &pointer);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  if (devices == nullptr) return std::nullopt;
  std::optional<int> master = master_keyboard(devices, count, pointer), found;
  for (int i = 0; i < count && master && !found; ++i)
    if (devices[i].use == XISlaveKeyboard && devices[i].attachment == *master &&
        is_xtest_device(display, devices[i].deviceid))
      found = devices[i].deviceid;
  XIFreeDeviceInfo(devices);
  return found;
}

// The group a key shows in while `group` is in effect: XKB brings a group the key lacks into its range as
// the key's own rule says.
int key_group(XkbDescPtr xkb, KeyCode key, int group) {
  int groups = XkbKeyNumGroups(xkb, key);
  if (group < groups) return group;
  unsigned char info = XkbKeyGroupInfo(xkb, key);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
      return groups - 1;
    case XkbRedirectIntoRange:
      return XkbOutOfRangeGroupNumber(info) < groups ? XkbOutOfRangeGroupNumber(info) : 0;
    default:
      return group % groups;
  }
}

// The key that gives `symbol` without Shift in the group in effect; else one that gives it in another group,
// which applications still take for the shortcut, as the user's own Control+V in that group would be.
KeyCode find_key(XkbDescPtr xkb, int group, KeySym symbol) {
  for (bool in_effect : {true, false}) {
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
      int groups = XkbKeyNumGroups(xkb, key);
      if (groups == 0) continue;
      int shown = key_group(xkb, key, group);
      for (int g = 0; g < groups; ++g)
        if ((g == shown) == in_effect && XkbKeySymEntry(xkb, key, 0, g) == symbol) return key;
    }
  }
  return 0;
}

// The chord's keys as the map tells them now; 0 for a key it lacks.
struct FoundKeys {
  KeyCode control = 0;
  KeyCode v = 0;
};

FoundKeys look_up_keys(Display* display, std::optional<int> device) {
  XkbDescPtr xkb = device ? XkbGetMap(display, XkbKeySymsMask, *device) : nullptr;
  if (xkb == nullptr) return {XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_v)};
  XkbStateRec state{};
  const int group = XkbGetState(display, *device, &state) == Success ? state.group : 0;
  FoundKeys keys{find_key(xkb, group, XK_Control_L), find_key(xkb, group, XK_v)};
  if (keys.control == 0) keys.control = find_key(xkb, group, XK_Control_R);
  XkbFreeKeyboard(xkb, 0, True);
  return keys;
}

// The highest key that gives nothing: no symbol at any level of the core map and in no modifier's list. On
// X11 the core map is the keyboards' own; keys that high are beyond what keyboards send. 0 when there is
// none.
KeyCode spare_key(Display* display) {
  int min = 0, max = 0;
  XDisplayKeycodes(display, &min, &max);
  int width = 0;
  KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &width);
  if (symbols == nullptr) return 0;
  XModifierKeymap* modifiers = XGetModifierMapping(display);
  auto is_modifier = [modifiers](int key) {
    if (modifiers == nullptr) return true;
    const int entries = 8 * modifiers->max_keypermod;
    return std::find(modifiers->modifiermap, modifiers->modifiermap + entries, key) !=
           modifiers->modifiermap + entries;
  };
  KeyCode found = 0;
  for (int key = max; key >= min && found == 0; --key) {
    const KeySym* row = symbols + static_cast<size_t>(key - min) * width;
    if (std::all_of(row, row + width, [](KeySym symbol) { return symbol == NoSymbol; }) && !is_modifier(key))
      found = static_cast<KeyCode>(key);
  }
  if (modifiers != nullptr) XFreeModifiermap(modifiers);
  XFree(symbols);
  return found;
}

// Gives `key` the symbols lower (without Shift) and upper (with Shift) in every group of the core map, or
// none at all; applied by the time it returns.
void map_key(Display* display, KeyCode key, KeySym lower, KeySym upper) {
  int width = 0;
  KeySym* current = XGetKeyboardMapping(display, key, 1, &width);
  if (current != nullptr) XFree(current);
  if (width <= 0) width = 2;
  std::vector<KeySym> row(static_cast<size_t>(width));
  for (size_t i = 0; i < row.size(); ++i) row[i] = i % 2 == 0 ? lower : upper;
  XChangeKeyboardMapping(display, key, width, row.data(), 1);
  XSync(display, False);
}

}  // namespace

std::optional<PasteChordKeys> paste_chord_keys(Display* display) {
  const std::optional<int> device = xtest_keyboard(display);
  FoundKeys keys = look_up_keys(display, device);
  if (keys.control == 0) {
    log_failure(fail("the keyboard map has no Control key", Code::not_found), "sending the paste chord");
    return std::nullopt;
  }
  if (keys.v != 0) return PasteChordKeys{keys.control, keys.v};

  const KeyCode spare = spare_key(display);
  if (spare != 0) {
    map_key(display, spare, XK_v, XK_V);
    // Read back from the map the keys are sent with: only a key that gives v there types the shortcut.
    if (look_up_keys(display, device).v == spare) return PasteChordKeys{keys.control, spare, true};
    return_spare_key(display, spare);
  }
  log_failure(fail("the keyboard map has no V key, and no spare key to lend it", Code::not_found),
              "sending the paste chord");
  return std::nullopt;
}

void return_spare_key(Display* display, KeyCode key) {
  map_key(display, key, NoSymbol, NoSymbol);
}

}  // namespace sh::platform::linux_desktop
