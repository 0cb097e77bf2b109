// The program's own threads besides the main thread: the sync loop and the paste threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/result.h"

namespace sh {

// Owns every thread it starts. All of them share one stop request: stop_all() asks each to end, wakes what
// waits on the token, and joins them, so that none of them still runs when the platform they use goes away.
// A thread's body must end soon after its token is stopped and must never wait on the network past it.
class Workers {
 public:
  Workers() = default;
  ~Workers() { stop_all(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `body` on a thread of its own and joins the threads of earlier starts that have ended. Fails with
  // Code::cancelled once stop_all has been called, and with the system's reason when no thread can be made.
  Status start(std::function<void(std::stop_token)> body);

  // Requests the stop and joins every thread. Any thread but a worker itself may call it, more than once.
  void stop_all();

  std::stop_token stop_token() const { return stop_.get_token(); }
  // How many started threads have not ended yet.
  int running() const { return running_.load(); }

 private:
  // A list, so that a thread can mark its own entry while other entries come and go.
  struct Thread {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mutex_;
  std::stop_source stop_;
  std::list<Thread> threads_;
  std::atomic<int> running_{0};
};

// Waits `duration`; returns false as soon as `stop` is requested (at once when it already is).
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace sh
