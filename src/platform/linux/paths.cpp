#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/facilities.h"

namespace sh::platform::linux_desktop {

namespace {

// An environment variable that holds an absolute path; relative values are ignored as the XDG rules say.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> base_dir(const char* variable, const char* fallback_below_home) {
  if (auto dir = absolute_env(variable)) return dir;
  if (auto home = user_home()) return *home / fallback_below_home;
  return std::nullopt;
}

}  // namespace

XdgPaths::XdgPaths(const Identity& identity) : identifier_(identity.identifier) {}

std::optional<std::filesystem::path> XdgPaths::config_dir() {
  auto base = base_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / identifier_;
}

std::optional<std::filesystem::path> XdgPaths::data_dir() {
  auto base = base_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / identifier_;
}

std::optional<std::filesystem::path> XdgPaths::home_dir() {
  return user_home();
}

// The autostart folder lives in the configuration home too.
std::optional<std::filesystem::path> xdg_config_home() {
  return base_dir("XDG_CONFIG_HOME", ".config");
}

// The per-user folder for sockets of the running session (mode 0700); none when the session gives none.
std::optional<std::filesystem::path> xdg_runtime_dir() {
  return absolute_env("XDG_RUNTIME_DIR");
}

}  // namespace sh::platform::linux_desktop
