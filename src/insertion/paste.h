// Inserting a snippet: clipboard, giving the previous application the front again, then the paste chord.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "core/state.h"

namespace sh {

// Waits of the paste thread: before the chord when the program hid itself (the previous application needs
// the time to come to the front), before it otherwise, and after it before a pinned window comes back.
inline constexpr std::chrono::milliseconds kPasteDelayAfterHiding{300};
inline constexpr std::chrono::milliseconds kPasteDelay{120};
inline constexpr std::chrono::milliseconds kUnhideDelay{250};

// On the main thread; returns before the keystroke is posted (from a short-lived thread of its own). Writes
// the clipboard, checks the permission to post keys (without it: opens the settings and fails with the
// keyboard's hint), hides the window and the program as the situation asks and starts the paste thread
// among the application's workers. When nothing is hidden and no window holds the focus to receive the chord,
// it fails with the keyboard's hint for pasting by hand. `pinned` is the setting as the caller read it.
Status paste_snippet(App& app, std::string_view html, std::string_view text, bool from_window, bool pinned);

// The body of the paste thread: waits, posts the paste chord and, when the program hid itself while its
// window was pinned and visible, has the main thread show the program again without taking the focus. When
// the program hid itself and afterwards no window holds the focus to receive the chord, it posts nothing and
// has the main thread tell the page (the event paste-error with the hint for pasting by hand) and bring the
// window forward; so too when the keyboard has no keys to make the chord from.
// Ends early, posting nothing more, when the program quits during one of its waits.
void post_paste_keystroke(App& app, bool hid, bool pinned, bool was_visible);

// A failed insertion has no place of its own to show its error: the page shows it (the event paste-error) and
// the window comes forward to show the page. Main thread.
void report_paste_error(App& app, std::string_view message);

// Shows the hidden program again while the frontmost application keeps the focus. Main thread only; does
// nothing when called anywhere else.
void unhide_without_activation(platform::Shell& shell);

// Opens the system settings where posting keys is permitted, if the desktop has such a page. Not waited
// for; a failure to start it is ignored.
void open_accessibility_settings(platform::Keyboard& keyboard, platform::Process& process);

}  // namespace sh
