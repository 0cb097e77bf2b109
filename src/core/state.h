// The one application-wide state, shared by the main thread, the sync loop and the commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/http.h"
#include "core/types.h"
#include "core/workers.h"
#include "platform/platform.h"

namespace sh {

struct Config {
  std::string server;
  std::optional<std::string> token;
  bool pinned = false;
  bool autostart_initialized = false;
  bool operator==(const Config&) const = default;
};

// A value behind its own lock. Data only ever crosses the lock by copy, so no I/O, event or platform call
// can happen while it is held.
template <class T>
class Guarded {
 public:
  explicit Guarded(T value = {}) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `f` on the value under the lock; `f` must only copy or assign.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// A one-permit wake-up: wake_one wakes the waiter, or keeps one wake-up for the next wait; more wake-ups
// before that wait add nothing.
class WakeUp {
 public:
  void wake_one() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    cv_.notify_one();
  }
  // Waits until woken, `timeout` passes or `stop` is requested; true when woken. Consumes the pending
  // wake-up.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    bool woken = cv_.wait_for(lock, stop, timeout, [&] { return pending_; });
    pending_ = false;
    return woken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

// Whether the page holds work that is not on the server yet, and whether the program has asked it to finish
// that work before quitting. Only the page's word sets `unsaved`; `asked` lasts until the page speaks again.
struct QuitGuard {
  bool unsaved = false;
  bool asked = false;
  bool operator==(const QuitGuard&) const = default;
};

struct AppState {
  explicit AppState(std::string default_server_url)
      : config(Config{std::move(default_server_url), std::nullopt, false, false}) {}
  Guarded<Config> config;
  Guarded<Cache> cache;
  Guarded<std::string> sync_status;
  WakeUp sync_wake;
  Guarded<QuitGuard> quit;
};

// The application handle: the platform, the state, the few build settings and the program's threads. The
// threads are members, so they are stopped and joined before anything else of the application goes; the
// platform outlives the application.
struct App : std::enable_shared_from_this<App> {
  App(platform::Platform platform, std::string default_server_url, HttpClientFactory http)
      : platform(platform),
        default_server_url(default_server_url),
        state(default_server_url),
        make_http_client(std::move(http)) {}

  platform::Platform platform;
  const std::string default_server_url;
  AppState state;
  HttpClientFactory make_http_client;
  Workers workers;  // last: destroyed first, while everything its threads use still exists
};

}  // namespace sh
