#include <spawn.h>
#include <sys/wait.h>

#include <glib.h>

#include <system_error>

#include "platform/linux/facilities.h"

extern char** environ;

namespace sh::platform::linux_desktop {

Status PosixProcess::spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return errno_error(rc);
  // Nobody waits for the program; the event loop collects it when it ends, so it does not linger as a zombie.
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return ok();
}

}  // namespace sh::platform::linux_desktop
