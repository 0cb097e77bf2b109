// What a sync pass costs the program when the server answers "unchanged": building the URL and the client,
// the request, reading the answer and the status check. The server runs in a child process, so the process
// CPU time measured here is the program's share alone. Target: 1 ms of CPU per pass (plain HTTP).
// The HTTPS figure is for information: it adds the handshake and loading the trusted roots.
// Also the time quitting takes while a download waits for a server that does not answer. Target: 100 ms.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/run.h"
#include "library/http_client.h"
#include "library/sync.h"
#include "platform/memory/memory_platform.h"
#include "sync_test_support.h"
#include "temp_dir.h"

namespace sh {
namespace {

using platform::MemoryPlatform;

int http_port = 0;
int https_port = 0;
test::TestTls* tls = nullptr;

// Starts the servers in a child process that lives until it is killed; returns the child's pid.
pid_t start_server_process() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    auto* plain = new test::TestServer();
    auto* secure = new test::TestServer(tls);
    for (auto* server : {plain, secure}) server->answer(200, "{\"unchanged\":true}");
    int ports[2] = {plain->port(), secure->port()};
    if (write(fds[1], ports, sizeof ports) != sizeof ports) _exit(1);
    for (;;) pause();
  }
  close(fds[1]);
  int ports[2] = {0, 0};
  if (read(fds[0], ports, sizeof ports) != sizeof ports) return -1;
  close(fds[0]);
  http_port = ports[0];
  https_port = ports[1];
  return child;
}

// Passes against the plain or the TLS server with the given client factory; every pass must end in
// `expected` without events.
void run_passes(benchmark::State& state, bool https, HttpClientFactory factory, const char* expected) {
  sh::test::TempDir dir;
  MemoryPlatform mp(dir.path());
  auto app = std::make_shared<App>(mp.platform(), "https://default.example", std::move(factory));
  app->state.config.with([&](Config& config) {
    config.server = std::string(https ? "https" : "http") +
                    "://127.0.0.1:" + std::to_string(https ? https_port : http_port);
    config.token = "0123456789abcdef0123456789abcdef";
  });
  app->state.cache.set(Cache{"v42", {}});
  app->state.sync_status.set(expected);

  for (auto _ : state) sync_library(*app);

  if (app->state.sync_status.get() != expected || !mp.requests().empty())
    state.SkipWithError("a pass ended otherwise than expected");
}

// The target: the program's own client, plain HTTP, answer "unchanged".
void BM_UnchangedPassHttp(benchmark::State& state) {
  run_passes(state, false, default_http_client_factory(), "ok");
}

// For information: the same over TLS, trusting only the test authority. A new connection every pass means
// a full handshake every pass.
void BM_UnchangedPassHttps(benchmark::State& state) {
  std::string ca_pem = tls->ca_pem();
  run_passes(
      state, true,
      [&](std::stop_token) -> Result<std::unique_ptr<HttpClient>> {
        return std::unique_ptr<HttpClient>(
            std::make_unique<CurlHttpClient>(ca_pem, std::chrono::seconds(20)));
      },
      "ok");
}

// For information: the program's own client and root table over TLS. The table does not know the test
// authority, so each pass ends "offline" once the handshake has checked the certificate; what it shows is
// that the table, parsed once, adds nothing to a pass.
void BM_HttpsPassWithProgramRoots(benchmark::State& state) {
  run_passes(state, true, default_http_client_factory(), "offline");
}

// A server that takes connections and never answers: the kernel accepts them into the backlog, the request
// goes out, and no reply ever comes.
int silent_server_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    return -1;
  return ntohs(addr.sin_port);
}

// The target: from the end of the event loop until the sync loop has been stopped and joined, while its
// download waits for the server (whose own time-out would be 20 s).
void BM_QuitDuringDownload(benchmark::State& state) {
  static const int port = silent_server_port();
  if (port <= 0) return state.SkipWithError("no listening socket");
  for (auto _ : state) {
    sh::test::TempDir dir;
    MemoryPlatform mp(dir.path());
    auto app = std::make_shared<App>(mp.platform(), "https://default.example", default_http_client_factory());
    app->state.config.with([&](Config& config) {
      config.server = "http://127.0.0.1:" + std::to_string(port);
      config.token = "0123456789abcdef0123456789abcdef";
    });
    if (!start_sync_loop(*app)) return state.SkipWithError("the sync loop did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the request is out and unanswered
    auto start = std::chrono::steady_clock::now();
    stop_background(*app);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (app->workers.running() != 0) return state.SkipWithError("a worker is still running");
  }
}

BENCHMARK(BM_UnchangedPassHttp)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedPassHttps)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpsPassWithProgramRoots)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuitDuringDownload)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sh

int main(int argc, char** argv) {
  // The certificate and the server process come first, while this process has only one thread.
  sh::tls = new sh::test::TestTls();
  pid_t server = sh::start_server_process();
  if (server <= 0) {
    std::fprintf(stderr, "could not start the server process\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  return 0;
}
