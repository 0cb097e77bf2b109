/*
 * Runs each body on a thread of its own, all sharing one stop token. Starting a thread also
 * collects those that have ended; stopping requests the stop and joins the rest. Joins happen
 * outside the lock.
 */
#include "core/workers.h"

#include <condition_variable>
#include <iterator>
#include <system_error>
#include <utility>

namespace sh {

Status Workers::start(std::function<void(std::stop_token)> body) {
  std::list<Thread> ended;
  Status started = ok();
  {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return fail("the program is quitting", Code::cancelled);
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      // Splicing moves the list node itself, so the entry a thread refers to keeps its address.
      if (it->done.load()) ended.splice(ended.end(), threads_, it);
      it = next;
    }
    Thread& entry = threads_.emplace_back();
    ++running_;
    try {
      // The thread outlives neither its entry nor this object: both go only after it has been joined.
      entry.thread = std::thread([this, &entry, body = std::move(body), token = stop_.get_token()] {
        body(token);
        --running_;
        // Comes last because the entry may be joined and destroyed once this is set.
        entry.done.store(true);
      });
    } catch (const std::system_error& e) {
      --running_;
      threads_.pop_back();
      started = fail(std::string("failed to spawn thread: ") + e.what(), Code::unavailable);
    }
  }
  for (auto& ended_thread : ended) ended_thread.thread.join();  // they have ended; joining only collects them
  return started;
}

void Workers::stop_all() {
  std::list<Thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Requested under the lock that `start` checks it under, so no thread can join the list after
    // the swap.
    stop_.request_stop();
    threads.swap(threads_);
  }
  for (auto& entry : threads) entry.thread.join();
}

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate is never true, so only the time or a stop ends the wait.
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace sh
