// The single-instance socket. A launch first tries to reach a running copy; when one of the same user
// answers, the launch hands over "<startup id>\0<cwd>\0<arg>\0<arg>\0..." and is told to end. Otherwise it
// takes the socket and listens for later launches on a thread of its own.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/files.h"
#include "base/log.h"
#include "platform/linux/facilities.h"

namespace sh::platform::linux_desktop {

namespace {

constexpr size_t kMaxMessage = 1 << 20;
constexpr int kTimeoutSeconds = 2;
constexpr char kExitReply = '0';

// The runtime folder belongs to the user alone, so every user's copies meet at their own socket. Without
// one the socket sits in /tmp, shared by all users, where the owner checks below keep copies apart.
std::string socket_name(std::string identifier) {
  for (char& c : identifier)
    if (c == '.' || c == '-') c = '_';
  const std::string name = identifier + "_si.sock";
  if (auto runtime = xdg_runtime_dir()) {
    std::string path = (*runtime / name).string();
    if (path.size() < sizeof(sockaddr_un::sun_path)) return path;  // else no socket address can hold it
  }
  return "/tmp/" + name;
}

bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

void set_timeouts(int fd) {
  timeval tv{kTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

std::string current_dir() {
  std::vector<char> buffer(PATH_MAX);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

// The fields of a NUL-terminated list; an unterminated tail is dropped.
std::vector<std::string> nul_separated(const std::string& bytes) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
    fields.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// The whole command line as the kernel keeps it, NUL-terminated.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return nul_separated(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::string launch_startup_id() {
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    if (const char* id = std::getenv(name); id != nullptr && id[0] != '\0') return id;
  return {};
}

enum class Handover { handed_over, nobody_listens, foreign };

// Tries the running copy. `foreign`: a socket of another user sits at the path.
Handover hand_over(const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return Handover::nobody_listens;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Handover::nobody_listens;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int error = errno;
    close(fd);
    // Refused or missing: a stale socket of a copy that ended, or none at all. Permission denied: another
    // user's socket.
    return error == EACCES || error == EPERM ? Handover::foreign : Handover::nobody_listens;
  }
  auto uid = peer_uid(fd);
  if (!uid || *uid != geteuid()) {
    close(fd);
    return Handover::foreign;
  }
  set_timeouts(fd);
  // The launcher's startup id (empty when there is none) goes first: the running copy ends the launch's busy
  // feedback with it, as this copy ends without a window.
  std::string message = launch_startup_id();
  message += '\0';
  message += current_dir();
  message += '\0';
  for (const auto& arg : own_arguments()) {
    message += arg;
    message += '\0';
  }
  const bool sent = write_all(fd, message);
  const int send_error = errno;  // the calls below overwrite errno
  shutdown(fd, SHUT_WR);
  char reply = 0;
  ssize_t n;
  do n = recv(fd, &reply, 1, 0);
  while (n < 0 && errno == EINTR);
  close(fd);
  // A copy of ours is listening; even when its answer is lost it is the one that runs.
  if (!sent) log_failure(errno_error(send_error), "handing this launch over to the running copy");
  return Handover::handed_over;
}

}  // namespace

SocketSingleInstance::SocketSingleInstance(const Identity& identity)
    : path_(socket_name(identity.identifier)) {}

SocketSingleInstance::~SocketSingleInstance() {
  release();
}

void SocketSingleInstance::release() {
  if (listen_fd_ < 0) return;
  // Remove the socket only while it is still ours (a later copy may have replaced a socket it found stale).
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && st.st_ino == socket_inode_) unlink(path_.c_str());
  // The listener waits on the stop descriptor beside the socket and the connection, so it ends at once, even
  // in the middle of a hand-over.
  std::uint64_t one = 1;
  if (::write(stop_fd_, &one, sizeof one) != sizeof one) {
    log_failure(errno_error(errno), "stopping the single-instance listener");
    shutdown(listen_fd_, SHUT_RDWR);  // still ends the wait for the next launch
  }
  if (listener_.joinable()) listener_.join();
  close(listen_fd_);
  close(stop_fd_);
  listen_fd_ = -1;
  stop_fd_ = -1;
}

Result<bool> SocketSingleInstance::claim(
    std::function<void(std::vector<std::string> args, std::string cwd)> on_second_launch) {
  sockaddr_un addr;
  if (!make_address(path_, addr)) return true;

  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (hand_over(path_)) {
      case Handover::handed_over:
        return false;
      case Handover::foreign:
        // Another user's copy must not stop this one; it runs without the single-instance guard.
        return true;
      case Handover::nobody_listens:
        break;
    }
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0) {
      if (st.st_uid != geteuid()) return true;  // not ours to replace
      unlink(path_.c_str());                    // stale: its copy has ended
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    // Only this user may connect; the peer's credentials are checked again on every hand-over.
    mode_t old_mask = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int error = errno;
    umask(old_mask);
    if (rc != 0) {
      close(fd);
      if (error == EADDRINUSE) continue;  // another launch took it just now: hand over to that one
      return true;
    }
    int stop_fd = -1;
    if (listen(fd, 16) != 0 || (stop_fd = eventfd(0, EFD_CLOEXEC)) < 0) {
      close(fd);
      unlink(path_.c_str());
      return true;
    }
    if (lstat(path_.c_str(), &st) == 0) socket_inode_ = st.st_ino;
    listen_fd_ = fd;
    stop_fd_ = stop_fd;
    on_second_launch_ = std::move(on_second_launch);
    try {
      listener_ = std::thread([this, fd] { listen_loop(fd); });
    } catch (const std::system_error& e) {
      release();  // without a listener the socket would only make later launches wait in vain
      return fail(std::string("failed to spawn thread: ") + e.what(), Code::unavailable);
    }
    return true;
  }
  return true;
}

// Waits until `fd` is readable, the stop descriptor is written, or `timeout_ms` passes (-1: no limit).
SocketSingleInstance::Wait SocketSingleInstance::wait_readable(int fd, int timeout_ms) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return Wait::stopped;
    return n == 0 ? Wait::timed_out : Wait::ready;
  }
}

void SocketSingleInstance::listen_loop(int fd) {
  for (;;) {
    if (wait_readable(fd, -1) == Wait::stopped) return;
    int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the socket was shut down
    }
    auto uid = peer_uid(conn);
    if (!uid || *uid != geteuid()) {
      close(conn);
      continue;
    }
    set_timeouts(conn);
    std::string message;
    char buffer[4096];
    // A hand-over that breaks off still counts as a launch: what arrived is passed on.
    for (;;) {
      Wait wait = wait_readable(conn, kTimeoutSeconds * 1000);
      if (wait == Wait::stopped) {
        close(conn);
        return;
      }
      if (wait == Wait::timed_out) break;
      ssize_t n = recv(conn, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || message.size() + static_cast<size_t>(n) > kMaxMessage) break;
      message.append(buffer, static_cast<size_t>(n));
    }
    if (!write_all(conn, std::string_view(&kExitReply, 1)))
      log_failure(errno_error(errno), "answering a later launch");
    close(conn);

    std::vector<std::string> fields = nul_separated(message);
    std::string startup_id = fields.size() > 0 ? fields[0] : std::string();
    std::string cwd = fields.size() > 1 ? fields[1] : std::string();
    std::vector<std::string> args(fields.size() > 2 ? fields.begin() + 2 : fields.end(), fields.end());
    if (on_second_launch_) on_second_launch_(std::move(args), std::move(cwd));
    // After the launch's own handling, so that a window it reveals is shown when the id arrives.
    if (!startup_id.empty() && on_startup_id_) on_startup_id_(std::move(startup_id));
  }
}

}  // namespace sh::platform::linux_desktop
