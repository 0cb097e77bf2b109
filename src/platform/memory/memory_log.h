// What every in-memory fake shares: one log of the requests in the order they came, under one lock, and the
// thread that counts as the main thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sh::platform {

class MemoryLog {
 public:
  MemoryLog() : main_thread_(std::this_thread::get_id()) {}
  MemoryLog(const MemoryLog&) = delete;
  MemoryLog& operator=(const MemoryLog&) = delete;

  // Every fake's state is guarded by this one lock, so requests to different facilities keep their order.
  std::mutex& mutex() const { return mutex_; }
  // Appends a request line. The lock is held by the caller.
  void add(std::string request) { requests_.push_back(std::move(request)); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread::id main_thread_;
};

// The failure switches of one fake: a typed set, so a misspelt switch does not compile. Guarded by the log's
// lock like the rest of the fake's state.
template <class Failure>
class FailureSwitches {
 public:
  void set(Failure failure, bool on) {
    if (on) {
      on_.insert(failure);
    } else {
      on_.erase(failure);
    }
  }
  bool operator()(Failure failure) const { return on_.count(failure) > 0; }

 private:
  std::set<Failure> on_;
};

// What every fake with failure switches has: the shared log and its own switches, set under the log's lock.
template <class Failure>
class FakeWithFailures {
 public:
  explicit FakeWithFailures(MemoryLog& log) : log_(log) {}
  void set_failure(Failure failure, bool on) {
    std::lock_guard lock(log_.mutex());
    failing_.set(failure, on);
  }

 protected:
  MemoryLog& log_;
  FailureSwitches<Failure> failing_;
};

}  // namespace sh::platform
