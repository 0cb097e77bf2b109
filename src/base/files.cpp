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

Status write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows in the open below

  // A name of this write's own beside the target: the process id tells processes apart, the counter the
  // writes inside this one, and O_EXCL steps over whatever a crashed write left behind.
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path temp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp = folder / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)));
    raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw_fd < 0 && errno != EEXIST) break;
  }
  if (raw_fd < 0) return describe("cannot create", temp, errno);
  FileDescriptor fd(raw_fd);

  auto give_up = [&](const char* what) {
    int error = errno;
    std::filesystem::remove(temp, ec);
    return describe(what, path, error);
  };
  if (!write_all(fd.get(), contents)) return give_up("cannot write");
  // The contents reach the disk before the name does, so a crash leaves the old file or the new one.
  if (::fsync(fd.get()) != 0) return give_up("cannot write");
  if (fd.close() != 0) return give_up("cannot write");
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up("cannot replace");
  return ok();
}

}  // namespace sh
