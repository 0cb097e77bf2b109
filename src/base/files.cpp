#include "base/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/utf8.h"

namespace sh {
namespace {

Error describe(const std::string& what, const std::filesystem::path& path, int error) {
  return errno_error(error, what + " " + path.string());
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result, which for a written file is the last chance to see an error.
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  bool socket = true;
  while (!bytes.empty()) {
    // A socket whose peer is gone must give an error, not the signal that ends the process.
    ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
    if (n < 0 && socket && errno == ENOTSOCK) socket = false;
    if (!socket) n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Temporary files of `path` are named "." + its name + ".tmp-" + process id + "-" + counter.
std::string temp_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".tmp-";
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return describe("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return describe("cannot read", path, errno);
  if (S_ISDIR(st.st_mode)) return describe("cannot read", path, EISDIR);

  std::string text;
  if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return describe("cannot read", path, errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return fail("not UTF-8: " + path.string(), Code::invalid_data);
  return text;
}

namespace {

// Takes the group's and others' permission bits off a file or folder that has any: what older versions of the
// program wrote under the usual umask was readable by every local user, and an unchanged library would never
// be written again. A failure is only logged; the file is read all the same.
void make_private(const std::filesystem::path& path, std::string_view context) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0)
    log_failure(describe("cannot make private", path, errno), context);
}

}  // namespace

std::optional<std::string> load_own_file(const std::filesystem::path& path, std::string_view context) {
  remove_stale_temp_files(path);
  if (path.has_parent_path()) make_private(path.parent_path(), context);
  make_private(path, context);
  auto text = read_text_file(path);
  if (text) return std::move(text.value());
  if (text.error().code != Code::not_found) log_failure(text.error(), context);
  return std::nullopt;
}

Status create_folders(const std::filesystem::path& folder, unsigned mode) {
  if (folder.empty()) return ok();
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return describe("cannot create the folder", folder, ENOTDIR);
  }
  if (errno != ENOENT) return describe("cannot create the folder", folder, errno);
  // The parents first, the same way; the root and the current folder always exist.
  const std::filesystem::path parent = folder.parent_path();
  if (parent != folder) {
    Status made = create_folders(parent, mode);
    if (!made) return made;
  }
  // Another process may make the same folder in between; that is as good.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
    return describe("cannot create the folder", folder, errno);
  return ok();
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  (void)create_folders(folder);  // a failure shows in the open below

  // A name of this write's own beside the target: the process id tells processes apart, the counter the
  // writes inside this one.
  static std::atomic<std::uint64_t> counter{0};
  auto temp_name = [&] {
    return folder /
           (temp_prefix(path) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  };

  // The new contents go into a file without a name first: when the program is killed or the disk fills
  // while it writes, the kernel frees that file and nothing is left in the folder. Only a complete file gets
  // a name, and that name at once replaces the target.
  std::filesystem::path temp;
  int raw_fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  const bool unnamed = raw_fd >= 0;
  // File systems without unnamed files (EOPNOTSUPP; EISDIR from kernels that predate them) get a named
  // one; O_EXCL steps over whatever another writer holds.
  if (!unnamed && (errno == EOPNOTSUPP || errno == EISDIR)) {
    for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
      temp = temp_name();
      raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (raw_fd < 0 && errno != EEXIST) break;
    }
  }
  if (raw_fd < 0) return describe("cannot create", path, errno);
  FileDescriptor fd(raw_fd);

  auto give_up = [&](const char* what) {
    int error = errno;
    if (!temp.empty()) std::filesystem::remove(temp, ec);
    return describe(what, path, error);
  };
  if (!write_all(fd.get(), contents)) return give_up("cannot write");
  // The contents reach the disk before the name does, so a crash leaves the old file or the new one.
  if (::fsync(fd.get()) != 0) return give_up("cannot write");
  if (unnamed) {
    // rename() takes only a named file, so the finished file is linked under a temporary name and renamed
    // over the target straight after.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    std::filesystem::path name = temp_name();
    while (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno != EEXIST) return give_up("cannot create");
      name = temp_name();
    }
    temp = name;
  }
  if (fd.close() != 0) return give_up("cannot write");
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up("cannot replace");
  return ok();
}

void remove_stale_temp_files(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string prefix = temp_prefix(path);
  const std::string own = prefix + std::to_string(::getpid()) + "-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(0, own.size(), own) == 0) continue;
    // Only what matches the pattern whole: digits, "-", digits.
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    auto digits = [](std::string_view s) {
      return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dash == std::string::npos || !digits(std::string_view(rest).substr(0, dash)) ||
        !digits(std::string_view(rest).substr(dash + 1)))
      continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace sh
