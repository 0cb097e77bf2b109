// schnipselhort-devserver: the reference server of the organisation's REST API for tests and the demo.
//
//   schnipselhort-devserver [--listen HOST:PORT] [--seed FILE | --demo] [--data FILE]
//                           [--tls-cert FILE --tls-key FILE] [--pbkdf2-iterations N]
//
// Prints exactly one line "listening on http(s)://HOST:PORT" to standard output once requests are accepted
// (port 0 picks a free port), followed, with --demo, by the demo sign-ins.
#include <fcntl.h>
#include <httplib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "api.h"
#include "base/files.h"
#include "thread_pool.h"

namespace sh::devserver {
namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string seed, data, tls_cert, tls_key;
  bool demo = false;
  int iterations = 100'000;
};

constexpr const char* kUsage =
    "usage: schnipselhort-devserver [--listen HOST:PORT] [--seed FILE | --demo] [--data FILE]\n"
    "                               [--tls-cert FILE --tls-key FILE] [--pbkdf2-iterations N]\n";

bool parse_number(const std::string& text, int low, int high, int& out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int v = std::stoi(text);
  if (v < low || v > high) return false;
  out = v;
  return true;
}

bool parse_listen(const std::string& text, Options& o) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  o.host = host;
  return parse_number(text.substr(colon + 1), 0, 65535, o.port);
}

bool parse_args(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--listen") {
      if (!value(v)) return false;
      if (!parse_listen(v, o)) return error = "--listen wants HOST:PORT, got " + v, false;
    } else if (arg == "--seed") {
      if (!value(o.seed)) return false;
    } else if (arg == "--data") {
      if (!value(o.data)) return false;
    } else if (arg == "--tls-cert") {
      if (!value(o.tls_cert)) return false;
    } else if (arg == "--tls-key") {
      if (!value(o.tls_key)) return false;
    } else if (arg == "--demo") {
      o.demo = true;
    } else if (arg == "--pbkdf2-iterations") {
      if (!value(v)) return false;
      if (!parse_number(v, 1, 10'000'000, o.iterations)) return error = "bad --pbkdf2-iterations " + v, false;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      error = "unknown argument " + arg;
      return false;
    }
  }
  if (o.demo && !o.seed.empty()) return error = "--demo and --seed exclude each other", false;
  if (o.tls_cert.empty() != o.tls_key.empty()) return error = "--tls-cert and --tls-key go together", false;
  return true;
}

// The demo seed installed beside the binary wins over the one in the source tree.
std::string demo_seed_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "demo-seed.json";
    if (std::filesystem::exists(beside, ec)) return beside.string();
  }
  return SH_DEVSERVER_DEMO_SEED;
}

bool read_json_file(const std::string& path, json& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error = path + ": cannot be read", false;
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (json_depth(text) > kMaxJsonDepth) return error = path + ": nested too deeply", false;
  out = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded()) return error = path + ": not valid JSON", false;
  return true;
}

// Two servers on one data file would each write their own state over the other's. The data file itself is
// replaced at every save, so the lock sits on a file of its own beside it, "FILE.lock", held for the life of
// the process (the descriptor is never closed; the kernel lets go when the process ends, however it ends).
bool lock_data_file(const std::string& data, std::string& error) {
  const std::string lock_path = data + ".lock";
  // The data file's folder may not be there yet; the first save would make it, and the lock needs it now.
  (void)create_folders(std::filesystem::path(data).parent_path());
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return error = lock_path + ": cannot be opened: " + std::strerror(errno), false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const int why = errno;
  ::close(fd);
  if (why == EWOULDBLOCK) return error = "the data file " + data + " is in use by another server", false;
  return error = lock_path + ": cannot be locked: " + std::strerror(why), false;
}

// cpp-httplib's default sets SO_REUSEPORT, with which a second server binds the same port and both listen.
// SO_REUSEADDR alone lets a restarted server take its port back at once, and refuses a port in use.
void exclusive_port(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Connections beyond this many at once wait for a free thread.
constexpr std::size_t kMaxConnectionThreads = 256;

void add_cors(httplib::Response& res) {
  if (res.has_header("Access-Control-Allow-Origin")) return;
  // Any page may call: it authenticates with a bearer token, never with cookies.
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
  res.set_header("Access-Control-Max-Age", "600");
}

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body.dump(), "application/json; charset=utf-8");
}

int run(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parse_args(argc, argv, o, error)) {
    std::cerr << "schnipselhort-devserver: " << error << "\n" << kUsage;
    return 2;
  }
  if (o.demo) o.seed = demo_seed_path();

  // The lock comes before anything touches the data file or its leftovers.
  if (!o.data.empty() && !lock_data_file(o.data, error)) {
    std::cerr << "schnipselhort-devserver: " << error << "\n";
    return 1;
  }

  State state;
  json seed;
  bool from_data = !o.data.empty() && std::filesystem::exists(o.data);
  std::string source = from_data ? o.data : o.seed;
  if (!source.empty()) {
    json doc;
    if (!read_json_file(source, doc, error) || !state_from_json(doc, o.iterations, state, error)) {
      std::cerr << "schnipselhort-devserver: " << error << "\n";
      return 1;
    }
    if (!from_data) seed = doc;
  }

  if (!o.data.empty()) remove_stale_temp_files(o.data);
  Api api(std::move(state), o.iterations, o.data);

  std::unique_ptr<httplib::Server> server;
  if (!o.tls_cert.empty()) {
    server = std::make_unique<httplib::SSLServer>(o.tls_cert.c_str(), o.tls_key.c_str());
    if (!server->is_valid()) {
      std::cerr << "schnipselhort-devserver: cannot use the TLS certificate or key\n";
      return 1;
    }
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->set_payload_max_length(64u << 20);
  server->set_socket_options(exclusive_port);
  server->new_task_queue = [] { return new GrowingThreadPool(kMaxConnectionThreads); };
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    add_cors(res);
    if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 204;  // preflight: the headers above are the whole answer
    return httplib::Server::HandlerResponse::Handled;
  });
  auto handler = [&api](const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    r.authorization = req.get_header_value("Authorization");
    if (req.has_param("known")) r.known = req.get_param_value("known");
    r.body = req.body;
    send(res, api.handle(r));
  };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  // Whatever the library answers by itself (an unknown method, a request it cannot read) still gets CORS
  // headers and a German error text.
  server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    add_cors(res);
    if (res.body.empty()) {
      std::string text = res.status == 404 ? "Unbekannte Adresse." : "Fehler " + std::to_string(res.status);
      send(res, Reply{res.status, json{{"error", text}}});
    }
  });
  server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    add_cors(res);
    send(res, Reply{500, json{{"error", "Interner Fehler des Servers."}}});
  });

  int port = o.port;
  errno = 0;
  if (port == 0) {
    port = server->bind_to_any_port(o.host);
  } else if (!server->bind_to_port(o.host, port)) {
    port = -1;
  }
  if (port < 0) {
    const int why = errno;
    std::cerr << "schnipselhort-devserver: cannot listen on " << o.host << ":" << o.port
              << (why == EADDRINUSE ? ": the port is already in use"
                  : why != 0        ? std::string(": ") + std::strerror(why)
                                    : std::string())
              << "\n";
    return 1;
  }
  // The state is written only once the server has its port: a refused start leaves the data file alone.
  if (!api.save(error)) {
    std::cerr << "schnipselhort-devserver: " << error << "\n";
    return 1;
  }
  std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  std::cout << "listening on " << (o.tls_cert.empty() ? "http" : "https") << "://" << host << ":" << port
            << std::endl;
  if (o.demo && seed.is_object() && seed.contains("users")) {
    std::cout << "Demo sign-ins (user name / password):"
              << "\n";
    for (const auto& u : seed["users"]) {
      if (!u.contains("password")) continue;
      std::cout << "  " << u.value("username", "") << " / " << u.value("password", "")
                << (u.value("isAdmin", false) ? "   (Administrator)" : "")
                << (u.value("active", true) ? "" : "   (deactivated: the sign-in is refused)")
                << (u.value("mustChangePassword", false)
                        ? "   (must choose a new password at the first sign-in)"
                        : "")
                << "\n";
    }
    std::cout << std::flush;
  }
  return server->listen_after_bind() ? 0 : 1;
}

}  // namespace
}  // namespace sh::devserver

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return sh::devserver::run(argc, argv);
}
