#include "platform/linux/linux_platform.h"

#include <glib.h>

#include "base/log.h"
#include "platform/linux/facilities.h"

namespace sh::platform::linux_desktop {

struct LinuxPlatform::Facilities {
  explicit Facilities(const Identity& identity)
      : shell(make_gtk_shell(identity, std::this_thread::get_id())),
        keyboard(pasteboard),
        keychain(identity),
        autostart(identity),
        paths(identity),
        single_instance(identity) {}
  std::unique_ptr<Shell> shell;
  GtkPasteboard pasteboard;
  XTestKeyboard keyboard;
  SecretKeychain keychain;
  XdgAutostart autostart;
  XdgPaths paths;
  SocketSingleInstance single_instance;
  PosixProcess process;
};

LinuxPlatform::LinuxPlatform(Identity identity) {
  // The paste thread opens display connections of its own; Xlib must know about threads before any call.
  init_xlib_threads();
  // Failures go into the desktop's structured log under the product's name: to the journal when the
  // program runs under it, otherwise as one line on standard error.
  previous_sink_ = set_failure_sink([domain = identity.product_name](std::string_view line) {
    g_log_structured(domain.c_str(), G_LOG_LEVEL_MESSAGE, "MESSAGE", "%.*s", static_cast<int>(line.size()),
                     line.data());
  });
  f_ = std::make_unique<Facilities>(identity);
  f_->single_instance.on_launch_startup_id([shell = f_->shell.get()](std::string startup_id) {
    log_failure(shell->post_to_main_thread([id = std::move(startup_id)] { finish_launch_startup(id); }),
                "finishing the start-up notification of a later launch");
  });
}

LinuxPlatform::~LinuxPlatform() {
  f_.reset();
  set_failure_sink(std::move(previous_sink_));
}

Platform LinuxPlatform::platform() {
  return Platform{*f_->shell,    f_->pasteboard,      f_->keyboard, f_->keychain,
                  f_->autostart, f_->single_instance, f_->paths,    f_->process};
}

}  // namespace sh::platform::linux_desktop
