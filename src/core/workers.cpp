#include "core/workers.h"

#include <condition_variable>
#include <system_error>
#include <utility>

namespace sh {

Status Workers::start(std::function<void(std::stop_token)> body) {
  std::vector<std::thread> ended;
  Status started = ok();
  {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return fail("the program is quitting", Code::cancelled);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->second->load()) {
        ended.push_back(std::move(it->first));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++*running_;
    try {
      std::thread thread([body = std::move(body), token = stop_.get_token(), done, running = running_] {
        body(token);
        --*running;
        done->store(true);
      });
      threads_.emplace_back(std::move(thread), std::move(done));
    } catch (const std::system_error& e) {
      --*running_;
      started = fail(std::string("failed to spawn thread: ") + e.what(), Code::unavailable);
    }
  }
  for (auto& thread : ended) thread.join();  // they have ended; joining only collects them
  return started;
}

void Workers::stop_all() {
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
  {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    threads.swap(threads_);
  }
  for (auto& [thread, done] : threads) thread.join();
}

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace sh
