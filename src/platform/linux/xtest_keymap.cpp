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

// Both keys, or none: Control alone does nothing, and V alone would type a letter.
std::optional<PasteChordKeys> chord(KeyCode control, KeyCode v) {
  if (control == 0 || v == 0) return std::nullopt;
  return PasteChordKeys{control, v};
}

std::optional<PasteChordKeys> keys_in(XkbDescPtr xkb, int group) {
  KeyCode control = find_key(xkb, group, XK_Control_L);
  if (control == 0) control = find_key(xkb, group, XK_Control_R);
  return chord(control, find_key(xkb, group, XK_v));
}

}  // namespace

std::optional<PasteChordKeys> paste_chord_keys(Display* display) {
  std::optional<int> device = xtest_keyboard(display);
  XkbDescPtr xkb = device ? XkbGetMap(display, XkbKeySymsMask, *device) : nullptr;
  std::optional<PasteChordKeys> keys;
  if (xkb == nullptr) {
    keys = chord(XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_v));
  } else {
    XkbStateRec state{};
    keys = keys_in(xkb, XkbGetState(display, *device, &state) == Success ? state.group : 0);
    XkbFreeKeyboard(xkb, 0, True);
  }
  if (!keys)
    log_failure(fail("the keyboard map has no Control or V key", Code::not_found), "sending the paste chord");
  return keys;
}

}  // namespace sh::platform::linux_desktop
