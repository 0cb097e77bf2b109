#!/usr/bin/env bash
# Runs one desktop test case on a desktop of its own: a virtual X display with a window manager (so the focus
# returns to the previous window when the program hides), a private session bus and an unlocked keyring.
#   harness.sh <python test file> <test case>
set -euo pipefail
source "$(dirname "$0")/test_desktop.sh"
make_test_desktop schnipselhort-desktop

inner='echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
openbox --sm-disable >/dev/null 2>&1 &
exec /usr/bin/python3 "$@"'
# The runtime folder above keeps the program's single-instance socket private to this case. Desktop tests of
# several build folders still take turns, as their waits of a few hundred milliseconds suffer under load (the
# lock is not handed down to the processes of the case).
flock -o /tmp/schnipselhort-desktop-tests.lock dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c "$inner" harness "$@"
