#!/usr/bin/env bash
# Runs one desktop test case on a desktop of its own, with a private session bus and an unlocked keyring:
#   harness.sh <python test file> <test case>             a virtual X display with a window manager (so the focus
#                                                          returns to the previous window when the program hides)
#   harness.sh --wayland <python test file> <test case>   no display: the case starts its own Wayland compositor,
#                                                          as a user's GNOME session starts programs, and nothing of
#                                                          the caller's displays leaks in
set -euo pipefail
source "$(dirname "$0")/test_desktop.sh"
make_test_desktop schnipselhort-desktop

session=(xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp")
window_manager='openbox --sm-disable >/dev/null 2>&1 &'
if [ "${1:-}" = --wayland ]; then
  shift
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY GDK_BACKEND
  export XDG_SESSION_TYPE=wayland
  session=()
  window_manager=''
fi

inner="echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
$window_manager
exec /usr/bin/python3 \"\$@\""
# The runtime folder above keeps the program's single-instance socket private to this case. Desktop tests of
# several build folders still take turns, as their waits of a few hundred milliseconds suffer under load (the
# lock is not handed down to the processes of the case).
flock -o /tmp/schnipselhort-desktop-tests.lock dbus-run-session -- "${session[@]}" bash -c "$inner" harness "$@"
