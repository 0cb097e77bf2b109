// The in-memory fakes of the small facilities, one each: what they were asked is logged in order, what they
// hold is a plain value, and each can be made to fail by a switch of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/memory_log.h"
#include "platform/platform.h"

namespace sh::platform {

struct PasteboardContents {
  bool html_mode = false;
  std::string html;  // the HTML document (HTML mode only)
  std::string text;
  bool operator==(const PasteboardContents&) const = default;
};

// unavailable: no write gets through; html, text: that part of a write fails, what came before stays.
enum class MemoryPasteboardFailure { unavailable, html, text };

class MemoryPasteboard final : public Pasteboard, public FakeWithFailures<MemoryPasteboardFailure> {
 public:
  using Failure = MemoryPasteboardFailure;
  explicit MemoryPasteboard(MemoryLog& log) : FakeWithFailures(log) {}
  std::optional<PasteboardContents> contents() const;
  Status write_html(std::string_view html_document, std::string_view text) override;
  Status write_text(std::string_view text) override;

 private:
  std::optional<PasteboardContents> contents_;
};

class MemoryKeyboard final : public Keyboard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit MemoryKeyboard(MemoryLog& log) : log_(log) {}
  void set_permitted(bool permitted);
  // Whether a window holds the focus to receive the chord; true unless a test says otherwise.
  void set_paste_target(bool present);
  // Whether the keyboard has keys to make the chord from; true unless a test says otherwise.
  void set_chord_keys(bool present);
  std::vector<Clock::time_point> paste_chords() const;  // when each chord was posted
  bool can_post_keys() override;
  bool has_paste_target() override;
  bool post_paste_chord() override;
  std::string manual_paste_hint(ManualPaste why) override;
  std::optional<std::vector<std::string>> permission_settings_command() override;

  // The hint for a paste without a target, which the desktop this layer stands for never gives.
  static constexpr std::string_view kNoTargetHint = "Der Text liegt bereits in der Zwischenablage (⌘V).";

 private:
  MemoryLog& log_;
  bool permitted_ = true;
  bool paste_target_ = true;
  bool chord_keys_ = true;
  std::vector<Clock::time_point> paste_chords_;
};

enum class MemoryKeychainFailure { store, read, erase };

class MemoryKeychain final : public Keychain, public FakeWithFailures<MemoryKeychainFailure> {
 public:
  using Failure = MemoryKeychainFailure;
  explicit MemoryKeychain(MemoryLog& log) : FakeWithFailures(log) {}
  void set_token(std::optional<std::string> token);
  std::optional<std::string> token() const;
  Status store_token(std::string_view token) override;
  Result<std::optional<std::string>> read_token() override;
  Status delete_token() override;

 private:
  std::optional<std::string> token_;
};

enum class MemoryAutostartFailure { enable, disable, is_enabled };

class MemoryAutostart final : public Autostart, public FakeWithFailures<MemoryAutostartFailure> {
 public:
  using Failure = MemoryAutostartFailure;
  explicit MemoryAutostart(MemoryLog& log) : FakeWithFailures(log) {}
  void set_enabled(bool enabled);
  bool enabled() const;
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

 private:
  bool enabled_ = false;
};

enum class MemorySingleInstanceFailure { claim };

class MemorySingleInstance final : public SingleInstance,
                                   public FakeWithFailures<MemorySingleInstanceFailure> {
 public:
  using Failure = MemorySingleInstanceFailure;
  // `exited`: whether the program asked to exit; the listener is only gone once that and release() happened.
  MemorySingleInstance(MemoryLog& log, std::function<bool()> exited)
      : FakeWithFailures(log), exited_(std::move(exited)) {}
  void set_second_copy_running(bool running);  // claim() then answers false
  // A later launch, handed over on the calling thread as the layer's listener would.
  void second_launch(std::vector<std::string> args, std::string cwd);
  Result<bool> claim(std::function<void(std::vector<std::string>, std::string)> on_second_launch) override;
  void release() override;

 private:
  std::function<bool()> exited_;
  bool second_copy_running_ = false;
  bool released_ = false;
  std::function<void(std::vector<std::string>, std::string)> on_second_launch_;
  std::mutex hand_over_mutex_;  // held for a whole hand-over, so release() waits for one under way
};

class MemoryPaths final : public Paths {
 public:
  // The folders below `root`: config, data and home.
  MemoryPaths(MemoryLog& log, const std::filesystem::path& root);
  void set_config_dir(std::optional<std::filesystem::path> dir);
  void set_data_dir(std::optional<std::filesystem::path> dir);
  void set_home_dir(std::optional<std::filesystem::path> dir);
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> data_dir() override;
  std::optional<std::filesystem::path> home_dir() override;

 private:
  MemoryLog& log_;
  std::optional<std::filesystem::path> config_dir_, data_dir_, home_dir_;
};

enum class MemoryProcessFailure { spawn };

class MemoryProcess final : public Process, public FakeWithFailures<MemoryProcessFailure> {
 public:
  using Failure = MemoryProcessFailure;
  explicit MemoryProcess(MemoryLog& log) : FakeWithFailures(log) {}
  std::vector<std::vector<std::string>> spawned() const;
  Status spawn_detached(const std::vector<std::string>& argv) override;

 private:
  std::vector<std::vector<std::string>> spawned_;
};

}  // namespace sh::platform
