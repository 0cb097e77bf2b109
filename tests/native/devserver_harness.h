// Starts the reference server as a child process on a free port and talks to it over HTTP.
#pragma once

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sh::devserver_test {

using json = nlohmann::json;

struct Answer {
  int status = 0;  // 0: no answer at all
  json body;       // null when the body is not JSON
  httplib::Headers headers;
};

// A server process started with `args` after the binary: its standard output, and its standard error when
// asked for (else it goes to the test's), come through pipes.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

inline Child spawn(const std::vector<std::string>& args, bool capture_err) {
  int out[2], err[2] = {-1, -1};
  if (pipe(out) != 0 || (capture_err && pipe(err) != 0)) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    dup2(out[1], 1);
    if (capture_err) dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
    std::vector<char*> argv{const_cast<char*>(DEVSERVER_BIN)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(DEVSERVER_BIN, argv.data());
    _exit(127);
  }
  close(out[1]);
  if (capture_err) close(err[1]);
  return Child{pid, out[0], err[0]};
}

class DevServer {
 public:
  // `args` come after the binary; "--listen 127.0.0.1:0" and a low hash cost are added.
  explicit DevServer(std::vector<std::string> args) {
    args.insert(args.begin(), {"--listen", "127.0.0.1:0", "--pbkdf2-iterations", "1000"});
    Child child = spawn(args, false);
    pid_ = child.pid;
    out_fd_ = child.out;
    std::string line = read_line(std::chrono::seconds(10));
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line: " + line);
    url_ = line.substr(prefix.size());
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
  }
  ~DevServer() { stop(); }
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
  }

  // True while the child has not exited.
  bool alive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // One more line of the server's standard output (empty on time-out or end of output).
  std::string read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[4096];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  const std::string& url() const { return url_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // How the child ended: the raw wait status, once it has ended; nullopt while it runs.
  std::optional<int> wait_status() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    return status;
  }

  Answer call(const std::string& method, const std::string& path, const std::string& token = "",
              const std::string& body = "", httplib::Headers extra = {}) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    if (!token.empty()) extra.emplace("Authorization", "Bearer " + token);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = extra;
    if (method != "GET" && method != "DELETE" && method != "OPTIONS") {
      req.body = body;
      req.set_header("Content-Type", "application/json");
    }
    auto res = client.send(req);
    Answer a;
    if (!res) return a;
    a.status = res->status;
    a.headers = res->headers;
    a.body = json::parse(res->body, nullptr, false);
    if (a.body.is_discarded()) a.body = nullptr;
    return a;
  }
  Answer call(const std::string& method, const std::string& path, const std::string& token,
              const json& body) {
    return call(method, path, token, body.dump());
  }

  // Signs in and returns the token; empty when refused.
  std::string login(const std::string& user, const std::string& password) {
    auto a = call("POST", "/api/login", "", json{{"username", user}, {"password", password}});
    return a.status == 200 ? a.body["token"].get<std::string>() : "";
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::string url_;
  int port_ = 0;
};

// How a run of the server that stops by itself ended.
struct Ended {
  int exit_code = -1;  // -1: it did not end by itself in time (it was killed) or ended by a signal
  std::string out, err;
};

// Runs the server with exactly `args`, for starts that must be refused: waits until it ends, at most
// `timeout` (then it is killed).
inline Ended run_to_end(const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto [pid, out, err] = spawn(args, true);
  Ended ended;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* into[2] = {&ended.out, &ended.err};
  for (int open_streams = 2; open_streams > 0;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    usleep(10000);
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return ended;
  }
  if (WIFEXITED(status)) ended.exit_code = WEXITSTATUS(status);
  return ended;
}

}  // namespace sh::devserver_test
