// The in-memory shell: windows, the tray icon, events and posted tasks as plain values a test sets up and
// looks at.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/memory_log.h"
#include "platform/platform.h"

namespace sh::platform {

struct MemoryWindow {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool on_top = false;
  bool all_workspaces = false;
};

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

enum class MemoryShellFailure {
  post_to_main_thread,
  emit,
  window_show,
  window_hide,
  window_focus,
  window_unminimize,
  window_on_top,
  window_all_workspaces,
  window_cancel_close,
  window_is_visible,
  window_is_focused,
  activation_policy,
  app_show,
  app_hide,
  app_unhide,
  tray_create,
  tray_set_menu,
};

class MemoryShell final : public Shell, public FakeWithFailures<MemoryShellFailure> {
 public:
  using Failure = MemoryShellFailure;

  // Starts with a hidden main window.
  explicit MemoryShell(MemoryLog& log);

  void remove_window(const std::string& label);
  void set_window(const std::string& label, MemoryWindow window);

  std::vector<RecordedEvent> events() const;
  void clear_events();
  std::vector<Menu> tray_menus() const;  // every menu the tray showed, the one of create_tray_icon first
  std::optional<TrayIconSpec> tray_icon() const;
  std::optional<MemoryWindow> window(const std::string& label) const;
  std::optional<int> exit_code() const;
  bool app_hidden() const;
  const ShellHandlers& handlers() const { return handlers_; }

  // Runs the tasks other threads posted to the main thread; call it on the main thread. Returns how many ran.
  int run_posted_tasks();
  // Waits up to `timeout` until `predicate` holds, running posted tasks meanwhile; true when it held.
  bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

  // Records the request and runs the set-up step at once; returns with the program "running", so a test goes
  // on driving it through the handlers.
  int run(const AppContext& context, ShellHandlers handlers) override;
  Status post_to_main_thread(std::function<void()> task) override;
  bool on_main_thread() const override { return log_.on_main_thread(); }
  Status emit_event(std::string_view name, std::string_view payload_json) override;
  bool has_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Result<bool> is_window_focused(std::string_view label) override;
  Status set_window_on_top(std::string_view label, bool on) override;
  Status set_window_on_all_workspaces(std::string_view label, bool on) override;
  Status cancel_window_close(std::string_view label) override;
  Status set_activation_policy_accessory() override;
  Status hide_app() override;
  Status show_app() override;
  Status unhide_app_without_activation() override;
  void exit_app(int code) override;
  Status create_tray_icon(TrayIconSpec spec) override;
  Status set_tray_menu(std::string_view tray_id, Menu menu) override;
  std::string platform_name() const override { return "macos"; }

 private:
  Status window_op(std::string_view label, const std::string& op, Failure failure,
                   const std::function<void(MemoryWindow&)>& f);
  // A window's `flag`, which a hidden program shows as false.
  Result<bool> window_query(std::string_view label, Failure failure, bool MemoryWindow::*flag) const;
  Status app_op(const char* request, Failure failure, bool hidden);

  std::vector<RecordedEvent> events_;
  std::map<std::string, MemoryWindow, std::less<>> windows_;
  std::optional<TrayIconSpec> tray_;
  std::vector<Menu> tray_menus_;
  bool app_hidden_ = false;
  std::optional<int> exit_code_;
  ShellHandlers handlers_;
  std::deque<std::function<void()>> posted_;
  std::condition_variable posted_cv_;
};

}  // namespace sh::platform
