#include "insertion/paste.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/json_string.h"
#include "base/log.h"
#include "core/main_window.h"
#include "insertion/clipboard.h"

namespace sh {

namespace {

// A paste that cannot be delivered after the program already hid itself would leave the user without
// window and without text; the program stops instead.
[[noreturn]] void paste_thread_failed() {
  std::fputs("failed to spawn thread\n", stderr);
  std::abort();
}

}  // namespace

void report_paste_error(App& app, std::string_view message) {
  log_failure(app.platform.shell.emit_event("paste-error", json_string(message)),
              "sending the paste-error event");
  reveal_main_window(app);
}

void open_accessibility_settings(platform::Keyboard& keyboard, platform::Process& process) {
  if (auto command = keyboard.permission_settings_command()) {
    log_failure(process.spawn_detached(*command), "opening the accessibility settings");
  }
}

void unhide_without_activation(platform::Shell& shell) {
  if (!shell.on_main_thread()) return;
  log_failure(shell.unhide_app_without_activation(), "showing the program again without the focus");
}

void post_paste_keystroke(App& app, bool hid, bool pinned, bool was_visible) {
  // Quitting during a wait ends the thread there: the program is going, and nothing more is posted.
  const std::stop_token stop = app.workers.stop_token();
  if (!sleep_unless_stopped(stop, hid ? kPasteDelayAfterHiding : kPasteDelay)) return;
  auto& keyboard = app.platform.keyboard;
  // Reported on the main thread, unless the program has gone by then: the user pastes by hand.
  auto report_manual_paste = [&app, &keyboard](std::string_view what) {
    auto report = [app = app.weak_from_this(),
                   hint = keyboard.manual_paste_hint(platform::ManualPaste::no_target)] {
      if (auto alive = app.lock()) report_paste_error(*alive, hint);
    };
    log_failure(app.platform.shell.post_to_main_thread(report), what);
  };
  // Only once the program is out of the way does the focus show where the user was typing.
  if (hid && !keyboard.has_paste_target()) return report_manual_paste("reporting a paste without a target");
  if (!keyboard.post_paste_chord()) return report_manual_paste("reporting a paste without keys");
  if (hid && pinned && was_visible) {
    if (!sleep_unless_stopped(stop, kUnhideDelay)) return;
    // The task needs only the shell, which outlives the application and with it this thread.
    platform::Shell& shell = app.platform.shell;
    log_failure(shell.post_to_main_thread([&shell] { unhide_without_activation(shell); }),
                "showing the program again after pasting");
  }
}

Status paste_snippet(App& app, std::string_view html, std::string_view text, bool from_window, bool pinned) {
  if (auto written = write_clipboard(app.platform.pasteboard, html, text, false); !written) return written;

  auto& platform = app.platform;
  if (!platform.keyboard.can_post_keys()) {
    open_accessibility_settings(platform.keyboard, platform.process);
    return fail(platform.keyboard.manual_paste_hint(platform::ManualPaste::keys_not_permitted));
  }

  bool has_window = find_main_window(app);
  bool was_visible = has_window && platform.shell.is_window_visible(kMainWindow).value_or(false);
  bool focused = has_window && platform.shell.is_window_focused(kMainWindow).value_or(false);

  bool hid = false;
  if (!from_window && !focused) {
    // Nothing is hidden, so the window that holds the focus now is the one the chord would reach.
    if (!platform.keyboard.has_paste_target())
      return fail(platform.keyboard.manual_paste_hint(platform::ManualPaste::no_target));
  } else {
    if (has_window && !pinned)
      log_failure(platform.shell.hide_window(kMainWindow), "hiding the main window before pasting");
    // Hiding the whole program hands the front back to the application the user was typing in.
    log_failure(platform.shell.hide_app(), "hiding the program before pasting");
    hid = true;
  }

  Status started = app.workers.start([&app, hid, pinned, was_visible](std::stop_token) {
    post_paste_keystroke(app, hid, pinned, was_visible);
  });
  // Quitting already: the snippet is on the clipboard, and no keystroke follows.
  if (!started && started.error().code != Code::cancelled) paste_thread_failed();
  return ok();
}

}  // namespace sh
