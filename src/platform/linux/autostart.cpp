/*
 * Switches starting at login on and off through one desktop entry in the user's autostart folder,
 * whose presence is the whole setting. Enabling writes the entry for the running executable,
 * disabling deletes it and the query looks for it, all three at the path that entry_path works out
 * anew.
 */
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "platform/linux/facilities.h"

namespace sh::platform::linux_desktop {

namespace {

// Quotes one argument of an Exec key: double quotes around it, a backslash before each of " ` $ \ inside,
// and then the string-level escaping of the file, which doubles every backslash. "%" is written "%%".
Result<std::string> quote_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    auto byte = static_cast<unsigned char>(c);
    // A line break would end the Exec line and let the rest be read as another key, so control
    // characters are refused.
    if (byte < 0x20 || byte == 0x7f)
      return fail("the program's path cannot be written into an autostart entry");
    switch (c) {
      case '"':
      case '`':
      case '$':
        // Two backslashes and the character reach the file: a$b is written a\\$b, which string
        // unescaping turns into a\$b and unquoting into a$b.
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

XdgAutostart::XdgAutostart(const Identity& identity) : product_name_(identity.product_name) {}

std::optional<std::filesystem::path> XdgAutostart::entry_path() const {
  auto base = xdg_config_home();
  if (!base) return std::nullopt;
  return *base / "autostart" / (product_name_ + ".desktop");
}

Result<std::string> XdgAutostart::desktop_entry(std::string_view product_name,
                                                const std::filesystem::path& exe) {
  auto exec = quote_exec_argument(exe.string());
  if (!exec) return exec.error();
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=";
  entry += product_name;
  entry += "\nExec=" + exec.value() + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return entry;
}

Status XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return fail("the autostart folder cannot be found: no home folder");
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the program's path cannot be found: " + ec.message());
  auto entry = desktop_entry(product_name_, exe);
  if (!entry) return entry.error();
  remove_stale_temp_files(*path);
  return write_file_atomically(*path, entry.value());
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail("the autostart folder cannot be found: no home folder");
  // A missing entry is already the wanted result, so disabling twice succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return errno_error(errno);
  return ok();
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail("the autostart folder cannot be found: no home folder");
  std::error_code ec;
  // A missing file gives false and leaves ec clear; ec is set only when the lookup itself fails,
  // for instance for lack of permission.
  bool present = std::filesystem::exists(*path, ec);
  if (ec) return fail(ec.message());
  return present;
}

}  // namespace sh::platform::linux_desktop
