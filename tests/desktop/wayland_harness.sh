#!/usr/bin/env bash
# Runs one desktop test case in a Wayland session of its own, as a user's GNOME session starts programs: the
# case starts a headless mutter (which starts Xwayland) on a private session bus with an unlocked keyring;
# WAYLAND_DISPLAY and DISPLAY come from it, and nothing of the caller's displays leaks in.
#   wayland_harness.sh <python test file> <test case>
set -euo pipefail
source "$(dirname "$0")/test_desktop.sh"
make_test_desktop schnipselhort-wayland
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY GDK_BACKEND
export XDG_SESSION_TYPE=wayland

inner='echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec /usr/bin/python3 "$@"'
# One desktop test at a time across build folders, as in harness.sh.
flock -o /tmp/schnipselhort-desktop-tests.lock dbus-run-session -- bash -c "$inner" harness "$@"
