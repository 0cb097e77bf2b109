// The process entry of the desktop program.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "app/run.h"
#include "context/app_context.h"
#include "context/identity.h"
#include "library/http_client.h"
#include "platform/linux/linux_platform.h"

namespace {

// A closed standard descriptor would otherwise be reused by the next file the program opens, and anything
// written to "standard error" would land in it.
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int main() {
  // A peer that goes away must be a write error, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  reopen_closed_standard_descriptors();

  sh::platform::linux_desktop::LinuxPlatform desktop(sh::platform::linux_desktop::Identity{
      std::string(sh::context::kProductName), std::string(sh::context::kIdentifier)});
  return sh::run(desktop.platform(), sh::build_app_context, sh::default_http_client_factory());
}
