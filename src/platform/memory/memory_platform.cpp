/*
 * Plays the shell's part by calling straight into the handlers that run stored, on the caller's
 * thread; a click or close request whose handler is empty does nothing.
 */
#include "platform/memory/memory_platform.h"

namespace sh::platform {

MemoryPlatform::MemoryPlatform(const std::filesystem::path& root) : paths(log_, root) {}

void MemoryPlatform::click_menu_item(const std::string& id) {
  if (handlers().menu_event) handlers().menu_event(id);
}

void MemoryPlatform::request_close(const std::string& label) {
  if (handlers().window_event) handlers().window_event(label, WindowEventKind::close_requested);
}

CommandReply MemoryPlatform::call_command(const std::string& name, const std::string& args_json) {
  std::optional<CommandReply> reply;
  bool handled =
      handlers().command && handlers().command(name, args_json, [&](CommandReply r) { reply = r; });
  if (!handled) return fail("Command " + name + " not found");
  // Only an answer given before the handler returns is seen here.
  if (!reply) return fail("the command was not answered");
  return *reply;
}

}  // namespace sh::platform
