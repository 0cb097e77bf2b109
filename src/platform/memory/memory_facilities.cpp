/*
 * Answers the platform interfaces from plain member values instead of a real desktop. The calls
 * that keep a log entry add it before they look at their failure switch, so a failed attempt still
 * shows in the log, and they change their own state only after that. The setters and getters meant
 * for tests bypass both the log and the switches. The values held here are guarded by the mutex of
 * the log, which keeps entries and state changes in one order across fakes sharing that log.
 * Handing over a second launch needs another mutex, taken before the log's.
 */
#include "platform/memory/memory_facilities.h"

namespace sh::platform {

// --- Pasteboard ---

std::optional<PasteboardContents> MemoryPasteboard::contents() const {
  // The copy is made under the lock, so the caller can inspect it while other threads go on
  // writing.
  std::lock_guard lock(log_.mutex());
  return contents_;
}
Status MemoryPasteboard::write_html(std::string_view html_document, std::string_view text) {
  std::lock_guard lock(log_.mutex());
  log_.add("pasteboard.write_html");
  // Checked before the old contents are dropped: an unavailable pasteboard keeps what it held.
  if (failing_(Failure::unavailable)) return fail(std::string(kPasteboardUnavailable));
  // Both parts start empty, so nothing from an earlier write survives a partial one. With the text
  // switch on, writing "<b>x</b>" and "x" fails and leaves html_mode true, html "<b>x</b>" and
  // text "".
  contents_ = PasteboardContents{true, {}, {}};
  if (failing_(Failure::html)) return fail(std::string(kPasteboardWriteFailed));
  contents_->html = html_document;
  if (failing_(Failure::text)) return fail(std::string(kPasteboardWriteFailed));
  contents_->text = text;
  return ok();
}
Status MemoryPasteboard::write_text(std::string_view text) {
  std::lock_guard lock(log_.mutex());
  log_.add("pasteboard.write_text");
  if (failing_(Failure::unavailable)) return fail(std::string(kPasteboardUnavailable));
  // A text failure after this leaves contents that are present but empty, not nullopt.
  contents_ = PasteboardContents{false, {}, {}};
  if (failing_(Failure::text)) return fail(std::string(kPasteboardWriteFailed));
  contents_->text = text;
  return ok();
}

// --- Keyboard ---

void MemoryKeyboard::set_permitted(bool permitted) {
  std::lock_guard lock(log_.mutex());
  permitted_ = permitted;
}
std::vector<MemoryKeyboard::Clock::time_point> MemoryKeyboard::paste_chords() const {
  std::lock_guard lock(log_.mutex());
  return paste_chords_;
}
bool MemoryKeyboard::can_post_keys() {
  std::lock_guard lock(log_.mutex());
  log_.add("keys.permitted?");
  return permitted_;
}
void MemoryKeyboard::set_paste_target(bool present) {
  std::lock_guard lock(log_.mutex());
  paste_target_ = present;
}
bool MemoryKeyboard::has_paste_target() {
  std::lock_guard lock(log_.mutex());
  log_.add("keys.target?");
  return paste_target_;
}
// Takes no lock, as it reads only constants; a reason other than keys_not_permitted gets the
// no-target hint.
std::string MemoryKeyboard::manual_paste_hint(ManualPaste why) {
  return std::string(why == ManualPaste::keys_not_permitted ? kAccessibilityHint : kNoTargetHint);
}
void MemoryKeyboard::set_chord_keys(bool present) {
  std::lock_guard lock(log_.mutex());
  chord_keys_ = present;
}
// Depends on chord_keys_ alone: permitted_ and paste_target_ are not consulted, so callers have to
// ask for those first. A refused chord is in the log but not in paste_chords_.
bool MemoryKeyboard::post_paste_chord() {
  std::lock_guard lock(log_.mutex());
  log_.add("keys.paste");
  if (!chord_keys_) return false;
  // Read under the lock from a steady clock, so the recorded times never run backwards.
  paste_chords_.push_back(Clock::now());
  return true;
}
std::optional<std::vector<std::string>> MemoryKeyboard::permission_settings_command() {
  return std::vector<std::string>{
      "open", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"};
}

// --- Keychain ---

void MemoryKeychain::set_token(std::optional<std::string> token) {
  std::lock_guard lock(log_.mutex());
  token_ = std::move(token);
}
std::optional<std::string> MemoryKeychain::token() const {
  std::lock_guard lock(log_.mutex());
  return token_;
}
Status MemoryKeychain::store_token(std::string_view token) {
  std::lock_guard lock(log_.mutex());
  // Names the operation only; the token itself stays out of the log.
  log_.add("keychain.store");
  if (failing_(Failure::store)) return fail("keychain store failed");
  token_ = std::string(token);
  return ok();
}
Result<std::optional<std::string>> MemoryKeychain::read_token() {
  std::lock_guard lock(log_.mutex());
  log_.add("keychain.read");
  if (failing_(Failure::read)) return fail("keychain read failed");
  // A missing token is a successful result holding nullopt, distinct from a failed read.
  return token_;
}
Status MemoryKeychain::delete_token() {
  std::lock_guard lock(log_.mutex());
  log_.add("keychain.delete");
  if (failing_(Failure::erase)) return fail("keychain delete failed");
  // Deleting when no token is stored succeeds as well.
  token_.reset();
  return ok();
}

// --- Autostart ---

void MemoryAutostart::set_enabled(bool enabled) {
  std::lock_guard lock(log_.mutex());
  enabled_ = enabled;
}
bool MemoryAutostart::enabled() const {
  std::lock_guard lock(log_.mutex());
  return enabled_;
}
Status MemoryAutostart::enable() {
  std::lock_guard lock(log_.mutex());
  log_.add("autostart.enable");
  // Returning here leaves enabled_ as it was.
  if (failing_(Failure::enable)) return fail("autostart could not be enabled");
  enabled_ = true;
  return ok();
}
Status MemoryAutostart::disable() {
  std::lock_guard lock(log_.mutex());
  log_.add("autostart.disable");
  if (failing_(Failure::disable)) return fail("autostart could not be disabled");
  enabled_ = false;
  return ok();
}
Result<bool> MemoryAutostart::is_enabled() {
  std::lock_guard lock(log_.mutex());
  log_.add("autostart.is_enabled");
  if (failing_(Failure::is_enabled)) return fail("autostart query failed");
  return enabled_;
}

// --- SingleInstance ---

void MemorySingleInstance::set_second_copy_running(bool running) {
  std::lock_guard lock(log_.mutex());
  second_copy_running_ = running;
}
void MemorySingleInstance::second_launch(std::vector<std::string> args, std::string cwd) {
  // Held until the callback returns, which makes release() wait. The callback must therefore not
  // call release() or second_launch() on this object from the same thread: std::mutex is not
  // recursive.
  std::lock_guard hand_over(hand_over_mutex_);
  bool released;
  std::function<void(std::vector<std::string>, std::string)> callback;
  {
    // This lock ends before exited_ and the callback run, so they can use fakes that lock the same
    // log. The callback is copied for that reason.
    std::lock_guard lock(log_.mutex());
    released = released_;
    callback = on_second_launch_;
  }
  // The shell's run() returns at once while a test goes on driving the "running" program, so the listener
  // only counts as gone once it was released and the program asked to exit.
  if (released && exited_()) return;
  // Without a successful claim() there is no callback, and the launch is dropped silently.
  if (callback) callback(std::move(args), std::move(cwd));
}
Result<bool> MemorySingleInstance::claim(
    std::function<void(std::vector<std::string>, std::string)> on_second_launch) {
  std::lock_guard lock(log_.mutex());
  log_.add("single_instance.claim");
  if (failing_(Failure::claim)) return fail("single instance failed");
  // Neither this answer nor a failure stores the new callback; one from an earlier claim stays in
  // place.
  if (second_copy_running_) return false;
  on_second_launch_ = std::move(on_second_launch);
  return true;
}
void MemorySingleInstance::release() {
  // Same order as in second_launch(): hand-over mutex first, then the log's. Reversing it in one
  // place could deadlock the two.
  std::lock_guard hand_over(hand_over_mutex_);
  std::lock_guard lock(log_.mutex());
  released_ = true;
}

// --- Paths ---

MemoryPaths::MemoryPaths(MemoryLog& log, const std::filesystem::path& root)
    : log_(log), config_dir_(root / "config"), data_dir_(root / "data"), home_dir_(root / "home") {}
// Passing nullopt makes config_dir() answer that there is no such folder.
void MemoryPaths::set_config_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(log_.mutex());
  config_dir_ = std::move(dir);
}
void MemoryPaths::set_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(log_.mutex());
  data_dir_ = std::move(dir);
}
void MemoryPaths::set_home_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(log_.mutex());
  home_dir_ = std::move(dir);
}
std::optional<std::filesystem::path> MemoryPaths::config_dir() {
  std::lock_guard lock(log_.mutex());
  return config_dir_;
}
std::optional<std::filesystem::path> MemoryPaths::data_dir() {
  std::lock_guard lock(log_.mutex());
  return data_dir_;
}
std::optional<std::filesystem::path> MemoryPaths::home_dir() {
  std::lock_guard lock(log_.mutex());
  return home_dir_;
}

// --- Process ---

std::vector<std::vector<std::string>> MemoryProcess::spawned() const {
  std::lock_guard lock(log_.mutex());
  return spawned_;
}
Status MemoryProcess::spawn_detached(const std::vector<std::string>& argv) {
  std::lock_guard lock(log_.mutex());
  std::string line = "spawn";
  // Joined with spaces for reading only: {"open", "a b"} and {"open", "a", "b"} both log "spawn
  // open a b". spawned() keeps the arguments apart.
  for (const auto& a : argv) line += " " + a;
  log_.add(line);
  if (failing_(Failure::spawn)) return fail("spawn failed");
  // Reached only on success, so a failed spawn appears in the log but not in spawned().
  spawned_.push_back(argv);
  return ok();
}

}  // namespace sh::platform
