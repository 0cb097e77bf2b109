#include "platform/memory/memory_platform.h"

namespace sh::platform {

namespace {
std::string flag(bool on) {
  return on ? "true" : "false";
}
}  // namespace

MemoryPlatform::MemoryPlatform(std::filesystem::path root)
    : main_thread_(std::this_thread::get_id()),
      config_dir_(root / "config"),
      data_dir_(root / "data"),
      home_dir_(root / "home") {
  windows_[std::string(kMainWindow)] = MemoryWindow{};
}

// --- set-up ---

void MemoryPlatform::inject_failure(const std::string& operation) {
  std::lock_guard lock(mutex_);
  failing_.insert(operation);
}
void MemoryPlatform::clear_failure(const std::string& operation) {
  std::lock_guard lock(mutex_);
  failing_.erase(operation);
}
void MemoryPlatform::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}
void MemoryPlatform::set_window(const std::string& label, MemoryWindow window) {
  std::lock_guard lock(mutex_);
  windows_[label] = window;
}
void MemoryPlatform::set_keys_permitted(bool permitted) {
  std::lock_guard lock(mutex_);
  keys_permitted_ = permitted;
}
void MemoryPlatform::set_second_copy_running(bool running) {
  std::lock_guard lock(mutex_);
  second_copy_running_ = running;
}
void MemoryPlatform::set_keychain_token(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  keychain_ = std::move(token);
}
void MemoryPlatform::set_autostart_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  autostart_ = enabled;
}
void MemoryPlatform::set_home_dir(std::optional<std::filesystem::path> home) {
  std::lock_guard lock(mutex_);
  home_dir_ = std::move(home);
}
void MemoryPlatform::set_config_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  config_dir_ = std::move(dir);
}
void MemoryPlatform::set_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(dir);
}

// --- observation ---

std::vector<std::string> MemoryPlatform::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
void MemoryPlatform::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  events_.clear();
}
std::vector<RecordedEvent> MemoryPlatform::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<Menu> MemoryPlatform::tray_menus() const {
  std::lock_guard lock(mutex_);
  return tray_menus_;
}
std::optional<TrayIconSpec> MemoryPlatform::tray_icon() const {
  std::lock_guard lock(mutex_);
  return tray_;
}
std::optional<MemoryWindow> MemoryPlatform::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}
std::optional<PasteboardContents> MemoryPlatform::pasteboard() const {
  std::lock_guard lock(mutex_);
  return pasteboard_;
}
std::vector<MemoryPlatform::Clock::time_point> MemoryPlatform::paste_chords() const {
  std::lock_guard lock(mutex_);
  return paste_chords_;
}
std::optional<std::string> MemoryPlatform::keychain_token() const {
  std::lock_guard lock(mutex_);
  return keychain_;
}
bool MemoryPlatform::autostart_enabled() const {
  std::lock_guard lock(mutex_);
  return autostart_;
}
std::optional<int> MemoryPlatform::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}
bool MemoryPlatform::app_hidden() const {
  std::lock_guard lock(mutex_);
  return app_hidden_;
}
std::vector<std::vector<std::string>> MemoryPlatform::spawned() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

int MemoryPlatform::run_posted_tasks() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
    ++ran;
  }
}

bool MemoryPlatform::wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    run_posted_tasks();
    if (predicate()) return true;
    std::unique_lock lock(mutex_);
    if (Clock::now() >= deadline) return false;
    posted_cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !posted_.empty(); });
  }
}

// --- driving ---

void MemoryPlatform::second_launch(std::vector<std::string> args, std::string cwd) {
  // Held for the whole hand-over, so that release() waits for one under way, as the real listener does.
  std::lock_guard hand_over(hand_over_mutex_);
  std::function<void(std::vector<std::string>, std::string)> callback;
  {
    std::lock_guard lock(mutex_);
    // run() returns here at once while the test goes on driving the "running" program, so the listener is
    // only gone once it was released and the program asked to exit.
    if (!(released_ && exit_code_)) callback = on_second_launch_;
  }
  if (callback) callback(std::move(args), std::move(cwd));
}

void MemoryPlatform::click_menu_item(const std::string& id) {
  if (handlers_.menu_event) handlers_.menu_event(id);
}

void MemoryPlatform::request_close(const std::string& label) {
  if (handlers_.window_event) handlers_.window_event(label, WindowEventKind::close_requested);
}

CommandReply MemoryPlatform::call_command(const std::string& name, const std::string& args_json) {
  std::optional<CommandReply> reply;
  bool handled = handlers_.command && handlers_.command(name, args_json, [&](CommandReply r) { reply = r; });
  if (!handled) return fail("Command " + name + " not found");
  if (!reply) return fail("the command was not answered");
  return *reply;
}

// --- Shell ---

bool MemoryPlatform::record(const std::string& request, const std::string& operation) {
  requests_.push_back(request);
  return failing_.count(operation) > 0;
}

int MemoryPlatform::run(const AppContext&, ShellHandlers handlers) {
  handlers_ = std::move(handlers);
  {
    std::lock_guard lock(mutex_);
    record("run", "run");
  }
  if (handlers_.setup) {
    Status status = handlers_.setup();
    if (!status) return 1;
  }
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

Status MemoryPlatform::post_to_main_thread(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (failing_.count("post_to_main_thread")) return fail("the event loop is gone");
  }
  if (on_main_thread()) {
    task();
    return ok();
  }
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  posted_cv_.notify_all();
  return ok();
}

bool MemoryPlatform::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

Status MemoryPlatform::emit_event(std::string_view name, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  if (record("emit " + std::string(name) + " " + std::string(payload_json), "emit")) {
    return fail("event could not be sent");
  }
  events_.push_back({std::string(name), std::string(payload_json)});
  return ok();
}

bool MemoryPlatform::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

Status MemoryPlatform::window_op(std::string_view label, const std::string& op, const std::string& operation,
                                 const std::function<void(MemoryWindow&)>& f) {
  std::lock_guard lock(mutex_);
  if (record(op + " " + std::string(label), operation)) {
    return fail(op + " failed");
  }
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  f(it->second);
  return ok();
}

Status MemoryPlatform::show_window(std::string_view label) {
  return window_op(label, "show_window", "window.show", [](MemoryWindow& w) { w.visible = true; });
}
Status MemoryPlatform::hide_window(std::string_view label) {
  return window_op(label, "hide_window", "window.hide", [](MemoryWindow& w) {
    w.visible = false;
    w.focused = false;
  });
}
Status MemoryPlatform::focus_window(std::string_view label) {
  return window_op(label, "focus_window", "window.focus", [](MemoryWindow& w) { w.focused = w.visible; });
}
Status MemoryPlatform::unminimize_window(std::string_view label) {
  return window_op(label, "unminimize_window", "window.unminimize",
                   [](MemoryWindow& w) { w.minimized = false; });
}
Status MemoryPlatform::set_window_on_top(std::string_view label, bool on) {
  return window_op(label, "on_top_" + flag(on), "window.on_top", [on](MemoryWindow& w) { w.on_top = on; });
}
Status MemoryPlatform::set_window_on_all_workspaces(std::string_view label, bool on) {
  return window_op(label, "all_workspaces_" + flag(on), "window.all_workspaces",
                   [on](MemoryWindow& w) { w.all_workspaces = on; });
}
Status MemoryPlatform::cancel_window_close(std::string_view label) {
  return window_op(label, "cancel_close", "window.cancel_close", [](MemoryWindow&) {});
}

Result<bool> MemoryPlatform::window_query(std::string_view label, const std::string& operation,
                                          bool MemoryWindow::*flag) const {
  std::lock_guard lock(mutex_);
  if (failing_.count(operation)) return fail("query failed");
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  return it->second.*flag && !app_hidden_;
}
Result<bool> MemoryPlatform::is_window_visible(std::string_view label) {
  return window_query(label, "window.is_visible", &MemoryWindow::visible);
}
Result<bool> MemoryPlatform::is_window_focused(std::string_view label) {
  return window_query(label, "window.is_focused", &MemoryWindow::focused);
}

Status MemoryPlatform::set_activation_policy_accessory() {
  std::lock_guard lock(mutex_);
  if (record("activation_policy accessory", "activation_policy")) return fail("activation policy failed");
  return ok();
}
Status MemoryPlatform::hide_app() {
  std::lock_guard lock(mutex_);
  if (record("hide_app", "app.hide")) return fail("hide failed");
  app_hidden_ = true;
  return ok();
}
Status MemoryPlatform::show_app() {
  std::lock_guard lock(mutex_);
  if (record("show_app", "app.show")) return fail("show failed");
  app_hidden_ = false;
  return ok();
}
Status MemoryPlatform::unhide_app_without_activation() {
  std::lock_guard lock(mutex_);
  if (record("unhide_app_without_activation", "app.unhide")) return fail("unhide failed");
  app_hidden_ = false;
  return ok();
}
void MemoryPlatform::exit_app(int code) {
  std::lock_guard lock(mutex_);
  record("exit " + std::to_string(code), "exit");
  exit_code_ = code;
}

Status MemoryPlatform::create_tray_icon(TrayIconSpec spec) {
  std::lock_guard lock(mutex_);
  if (record("create_tray_icon " + spec.id, "tray.create")) return fail("tray icon could not be created");
  tray_menus_.push_back(spec.menu);
  tray_ = std::move(spec);
  return ok();
}
Status MemoryPlatform::set_tray_menu(std::string_view tray_id, Menu menu) {
  std::lock_guard lock(mutex_);
  if (record("set_tray_menu " + std::string(tray_id), "tray.set_menu")) return fail("menu could not be set");
  if (!tray_ || tray_->id != tray_id) return fail("no tray icon " + std::string(tray_id));
  tray_menus_.push_back(menu);
  tray_->menu = std::move(menu);
  return ok();
}

// --- Pasteboard ---

Status MemoryPlatform::write_html(std::string_view html_document, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (record("pasteboard.write_html", "pasteboard.unavailable"))
    return fail(std::string(kPasteboardUnavailable));
  pasteboard_ = PasteboardContents{true, {}, {}};
  if (failing_.count("pasteboard.html")) return fail(std::string(kPasteboardWriteFailed));
  pasteboard_->html = html_document;
  if (failing_.count("pasteboard.text")) return fail(std::string(kPasteboardWriteFailed));
  pasteboard_->text = text;
  return ok();
}

Status MemoryPlatform::write_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (record("pasteboard.write_text", "pasteboard.unavailable"))
    return fail(std::string(kPasteboardUnavailable));
  pasteboard_ = PasteboardContents{false, {}, {}};
  if (failing_.count("pasteboard.text")) return fail(std::string(kPasteboardWriteFailed));
  pasteboard_->text = text;
  return ok();
}

// --- Keyboard ---

bool MemoryPlatform::can_post_keys() {
  std::lock_guard lock(mutex_);
  record("keys.permitted?", "keys.permitted");
  return keys_permitted_;
}
void MemoryPlatform::post_paste_chord() {
  std::lock_guard lock(mutex_);
  record("keys.paste", "keys.paste");
  paste_chords_.push_back(Clock::now());
}
std::optional<std::vector<std::string>> MemoryPlatform::permission_settings_command() {
  return std::vector<std::string>{
      "open", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"};
}

// --- Keychain ---

Status MemoryPlatform::store_token(std::string_view token) {
  std::lock_guard lock(mutex_);
  if (record("keychain.store", "keychain.store")) return fail("keychain store failed");
  keychain_ = std::string(token);
  return ok();
}
Result<std::optional<std::string>> MemoryPlatform::read_token() {
  std::lock_guard lock(mutex_);
  if (record("keychain.read", "keychain.read")) return fail("keychain read failed");
  return keychain_;
}
Status MemoryPlatform::delete_token() {
  std::lock_guard lock(mutex_);
  if (record("keychain.delete", "keychain.delete")) return fail("keychain delete failed");
  keychain_.reset();
  return ok();
}

// --- Autostart ---

Status MemoryPlatform::enable() {
  std::lock_guard lock(mutex_);
  if (record("autostart.enable", "autostart.enable")) return fail("autostart could not be enabled");
  autostart_ = true;
  return ok();
}
Status MemoryPlatform::disable() {
  std::lock_guard lock(mutex_);
  if (record("autostart.disable", "autostart.disable")) return fail("autostart could not be disabled");
  autostart_ = false;
  return ok();
}
Result<bool> MemoryPlatform::is_enabled() {
  std::lock_guard lock(mutex_);
  if (record("autostart.is_enabled", "autostart.is_enabled")) return fail("autostart query failed");
  return autostart_;
}

// --- SingleInstance ---

Result<bool> MemoryPlatform::claim(
    std::function<void(std::vector<std::string>, std::string)> on_second_launch) {
  std::lock_guard lock(mutex_);
  if (record("single_instance.claim", "single_instance.claim")) return fail("single instance failed");
  if (second_copy_running_) return false;
  on_second_launch_ = std::move(on_second_launch);
  return true;
}

void MemoryPlatform::release() {
  std::lock_guard hand_over(hand_over_mutex_);
  std::lock_guard lock(mutex_);
  released_ = true;
}

// --- Paths ---

std::optional<std::filesystem::path> MemoryPlatform::config_dir() {
  std::lock_guard lock(mutex_);
  return config_dir_;
}
std::optional<std::filesystem::path> MemoryPlatform::data_dir() {
  std::lock_guard lock(mutex_);
  return data_dir_;
}
std::optional<std::filesystem::path> MemoryPlatform::home_dir() {
  std::lock_guard lock(mutex_);
  return home_dir_;
}

// --- Process ---

Status MemoryPlatform::spawn_detached(const std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  std::string line = "spawn";
  for (const auto& a : argv) line += " " + a;
  if (record(line, "spawn")) return fail("spawn failed");
  spawned_.push_back(argv);
  return ok();
}

}  // namespace sh::platform
