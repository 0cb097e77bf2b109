// Starts the desktop program and reports how long it takes until its window is mapped, and, after a pause,
// the resident memory of the program and of the web view's processes. Run on a display without a window
// manager, so the program's window is mapped as a child of the root window.
//
//   start-to-window PROGRAM [IDLE_MS]
//   -> mapped_ms=123.4 rss_program_kb=... rss_web_kb=... rss_network_kb=... pss_program_kb=... pss_web_kb=...

#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The proportional share: pages shared with other processes (the libraries both processes map) count in part.
long pss_kb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

// Sums the memory of the program's direct children by the name of their executable.
long children_kb(pid_t parent, const char* name, long (*measure)(pid_t)) {
  long total = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::string comm = text.substr(text.find('(') + 1, close - text.find('(') - 1);
    int ppid = 0;
    char state = 0;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
    if (ppid == parent && comm.find(name) != std::string::npos) total += measure(pid);
  }
  closedir(proc);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [IDLE_MS]\n", argv[0]);
    return 2;
  }
  int idle_ms = argc > 2 ? std::atoi(argv[2]) : 0;
  // The virtual display may still be starting.
  Display* display = nullptr;
  for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    execl(argv[1], argv[1], static_cast<char*>(nullptr));
    _exit(127);
  }
  double mapped_ms = -1;
  while (mapped_ms < 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    char* name = nullptr;
    if (XFetchName(display, event.xmap.window, &name) && name != nullptr) {
      if (std::strcmp(name, "Schnipselhort") == 0)
        mapped_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      XFree(name);
    }
  }
  std::printf("mapped_ms=%.1f", mapped_ms);
  if (idle_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
    std::printf(" rss_program_kb=%ld rss_web_kb=%ld rss_network_kb=%ld pss_program_kb=%ld pss_web_kb=%ld",
                rss_kb(child), children_kb(child, "WebKitWebProces", rss_kb),
                children_kb(child, "WebKitNetworkP", rss_kb), pss_kb(child),
                children_kb(child, "WebKitWebProces", pss_kb));
  }
  std::printf("\n");
  std::fflush(stdout);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  return 0;
}
