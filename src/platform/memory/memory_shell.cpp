/*
 * Keeps the desktop as plain values: window changes, events and tray requests log their line
 * first, then check their failure switch, then touch the state, so a failed one shows in the log
 * but changes nothing else. The shared log's lock guards that state and is not recursive, so it is
 * released before posted tasks, the predicate and the set-up step run, which may call the shell
 * again. Tasks from other threads wait in a queue that run_posted_tasks and wait_until empty.
 */
#include "platform/memory/memory_shell.h"

namespace sh::platform {

namespace {
std::string flag(bool on) {
  return on ? "true" : "false";
}
}  // namespace

MemoryShell::MemoryShell(MemoryLog& log) : FakeWithFailures(log) {
  // run creates no window, so this entry lets requests for the main window succeed even before
  // run.
  windows_[std::string(kMainWindow)] = MemoryWindow{};
}

void MemoryShell::remove_window(const std::string& label) {
  std::lock_guard lock(log_.mutex());
  windows_.erase(label);
}
void MemoryShell::set_window(const std::string& label, MemoryWindow window) {
  std::lock_guard lock(log_.mutex());
  windows_[label] = window;
}

std::vector<RecordedEvent> MemoryShell::events() const {
  std::lock_guard lock(log_.mutex());
  return events_;
}
void MemoryShell::clear_events() {
  std::lock_guard lock(log_.mutex());
  events_.clear();
}
std::vector<Menu> MemoryShell::tray_menus() const {
  std::lock_guard lock(log_.mutex());
  return tray_menus_;
}
std::optional<TrayIconSpec> MemoryShell::tray_icon() const {
  std::lock_guard lock(log_.mutex());
  return tray_;
}
// Gives the stored flags as they are: with the app hidden, `visible` can be true here while
// is_window_visible answers false.
std::optional<MemoryWindow> MemoryShell::window(const std::string& label) const {
  std::lock_guard lock(log_.mutex());
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}
std::optional<int> MemoryShell::exit_code() const {
  std::lock_guard lock(log_.mutex());
  return exit_code_;
}
bool MemoryShell::app_hidden() const {
  std::lock_guard lock(log_.mutex());
  return app_hidden_;
}

// Goes on until the queue is empty, so a task queued by another thread meanwhile also runs and
// counts: two waiting and one more arriving during the second give 3.
int MemoryShell::run_posted_tasks() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      // The task is taken out under the lock but called after this block; a task that calls
      // show_window with the lock held would deadlock.
      std::lock_guard lock(log_.mutex());
      if (posted_.empty()) return ran;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
    ++ran;
  }
}

bool MemoryShell::wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tasks run before the check so that the predicate sees their effects. Even a timeout of 0
    // gives one round of tasks and one check.
    run_posted_tasks();
    if (predicate()) return true;
    std::unique_lock lock(log_.mutex());
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A posted task ends the wait early; the 5 ms limit is for predicates whose state changes
    // without notifying this condition variable.
    posted_cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !posted_.empty(); });
  }
}

int MemoryShell::run(const AppContext&, ShellHandlers handlers) {
  handlers_ = std::move(handlers);
  {
    std::lock_guard lock(log_.mutex());
    log_.add("run");
  }
  if (handlers_.setup) {
    Status status = handlers_.setup();
    if (!status) return 1;
  }
  std::lock_guard lock(log_.mutex());
  // Gives the code if the set-up step already called exit_app, else 0; a later exit shows only in
  // exit_code().
  return exit_code_.value_or(0);
}

Status MemoryShell::post_to_main_thread(std::function<void()> task) {
  {
    std::lock_guard lock(log_.mutex());
    // Checked before the thread is, so the switch also fails posts from the main thread, and the
    // task is dropped.
    if (failing_(Failure::post_to_main_thread)) return fail("the event loop is gone");
  }
  // On the main thread the task runs at once, ahead of tasks still queued and without the lock.
  if (on_main_thread()) {
    task();
    return ok();
  }
  {
    std::lock_guard lock(log_.mutex());
    posted_.push_back(std::move(task));
  }
  posted_cv_.notify_all();
  return ok();
}

Status MemoryShell::emit_event(std::string_view name, std::string_view payload_json) {
  std::lock_guard lock(log_.mutex());
  log_.add("emit " + std::string(name) + " " + std::string(payload_json));
  if (failing_(Failure::emit)) return fail("event could not be sent");
  events_.push_back({std::string(name), std::string(payload_json)});
  return ok();
}

bool MemoryShell::has_window(std::string_view label) {
  std::lock_guard lock(log_.mutex());
  return windows_.find(label) != windows_.end();
}

// The switch is checked before the lookup, so an injected failure wins over a missing window. `f`
// runs under the lock and must not call back into the shell.
Status MemoryShell::window_op(std::string_view label, const std::string& op, Failure failure,
                              const std::function<void(MemoryWindow&)>& f) {
  std::lock_guard lock(log_.mutex());
  log_.add(op + " " + std::string(label));
  if (failing_(failure)) return fail(op + " failed");
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  f(it->second);
  return ok();
}

Status MemoryShell::show_window(std::string_view label) {
  return window_op(label, "show_window", Failure::window_show, [](MemoryWindow& w) { w.visible = true; });
}
Status MemoryShell::hide_window(std::string_view label) {
  // Focus goes too, so showing the window again leaves it unfocused until focus_window.
  return window_op(label, "hide_window", Failure::window_hide, [](MemoryWindow& w) {
    w.visible = false;
    w.focused = false;
  });
}
Status MemoryShell::focus_window(std::string_view label) {
  // A hidden window cannot take focus: the request still succeeds, but `focused` becomes false.
  return window_op(label, "focus_window", Failure::window_focus,
                   [](MemoryWindow& w) { w.focused = w.visible; });
}
Status MemoryShell::unminimize_window(std::string_view label) {
  return window_op(label, "unminimize_window", Failure::window_unminimize,
                   [](MemoryWindow& w) { w.minimized = false; });
}
Status MemoryShell::set_window_on_top(std::string_view label, bool on) {
  // The value is part of the logged name: true for "main" logs "on_top_true main".
  return window_op(label, "on_top_" + flag(on), Failure::window_on_top,
                   [on](MemoryWindow& w) { w.on_top = on; });
}
Status MemoryShell::set_window_on_all_workspaces(std::string_view label, bool on) {
  return window_op(label, "all_workspaces_" + flag(on), Failure::window_all_workspaces,
                   [on](MemoryWindow& w) { w.all_workspaces = on; });
}
Status MemoryShell::cancel_window_close(std::string_view label) {
  return window_op(label, "cancel_close", Failure::window_cancel_close, [](MemoryWindow&) {});
}

Result<bool> MemoryShell::window_query(std::string_view label, Failure failure,
                                       bool MemoryWindow::*flag) const {
  std::lock_guard lock(log_.mutex());
  if (failing_(failure)) return fail("query failed");
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  // The stored flag is left alone, so a visible window reads false while the app is hidden and
  // true again after show_app. Queries are not logged.
  return it->second.*flag && !app_hidden_;
}
Result<bool> MemoryShell::is_window_visible(std::string_view label) {
  return window_query(label, Failure::window_is_visible, &MemoryWindow::visible);
}
Result<bool> MemoryShell::is_window_focused(std::string_view label) {
  return window_query(label, Failure::window_is_focused, &MemoryWindow::focused);
}

Status MemoryShell::set_activation_policy_accessory() {
  std::lock_guard lock(log_.mutex());
  log_.add("activation_policy accessory");
  if (failing_(Failure::activation_policy)) return fail("activation policy failed");
  return ok();
}
Status MemoryShell::app_op(const char* request, Failure failure, bool hidden) {
  std::lock_guard lock(log_.mutex());
  log_.add(request);
  if (failing_(failure)) return fail(std::string(request) + " failed");
  app_hidden_ = hidden;
  return ok();
}
Status MemoryShell::hide_app() {
  return app_op("hide_app", Failure::app_hide, true);
}
Status MemoryShell::show_app() {
  return app_op("show_app", Failure::app_show, false);
}
Status MemoryShell::unhide_app_without_activation() {
  // Has the same effect as show_app; only the log line and the switch tell them apart.
  return app_op("unhide_app_without_activation", Failure::app_unhide, false);
}
// Only records the code: no handler is called, and a second call replaces the first code.
void MemoryShell::exit_app(int code) {
  std::lock_guard lock(log_.mutex());
  log_.add("exit " + std::to_string(code));
  exit_code_ = code;
}

Status MemoryShell::create_tray_icon(TrayIconSpec spec) {
  std::lock_guard lock(log_.mutex());
  log_.add("create_tray_icon " + spec.id);
  if (failing_(Failure::tray_create)) return fail("tray icon could not be created");
  // The menu is copied into the history before `spec` is moved from; the other way round the
  // history could get an emptied menu.
  tray_menus_.push_back(spec.menu);
  tray_ = std::move(spec);
  return ok();
}
Status MemoryShell::set_tray_menu(std::string_view tray_id, Menu menu) {
  std::lock_guard lock(log_.mutex());
  log_.add("set_tray_menu " + std::string(tray_id));
  if (failing_(Failure::tray_set_menu)) return fail("menu could not be set");
  // A failure here leaves both the current menu and the history as they were.
  if (!tray_ || tray_->id != tray_id) return fail("no tray icon " + std::string(tray_id));
  tray_menus_.push_back(menu);
  tray_->menu = std::move(menu);
  return ok();
}

}  // namespace sh::platform
