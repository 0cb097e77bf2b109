// The Linux desktop layer: GTK 3 with WebKitGTK 4.1 for the window and its page, a StatusNotifierItem with a
// dbusmenu of its own on the session bus (GDBus) for the status-bar icon, the GTK clipboard, XTest for the
// paste chord, libsecret for the keychain, an XDG autostart entry, XDG folders and an AF_UNIX socket for the
// single instance. Nothing outside this folder sees the toolkit's headers.
#pragma once

#include <memory>
#include <string>

#include "base/log.h"
#include "platform/platform.h"

namespace sh::platform::linux_desktop {

// The names the layer derives its folders, socket, autostart entry and keychain item from.
struct Identity {
  std::string product_name;  // "Schnipselhort": the autostart entry's name and the tray tooltip's owner
  std::string identifier;    // reverse-DNS bundle identifier: folders, socket, keychain schema
};

class LinuxPlatform {
 public:
  // Construct on the thread that will run the event loop: it counts as the main thread. Nothing is opened
  // or shown until the facilities are used.
  explicit LinuxPlatform(Identity identity);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Platform platform();

 private:
  struct Facilities;
  std::unique_ptr<Facilities> f_;
  FailureSink previous_sink_;
};

}  // namespace sh::platform::linux_desktop
