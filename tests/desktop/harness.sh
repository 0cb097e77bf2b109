#!/usr/bin/env bash
# Runs one desktop test case on a desktop of its own, with a private session bus and an unlocked keyring:
#   harness.sh <python test file> <test case>             a virtual X display with a window manager (so the focus
#                                                          returns to the previous window when the program hides)
#   harness.sh --wayland <python test file> <test case>   no display: the case starts its own Wayland compositor,
#                                                          as a user's GNOME session starts programs, and nothing of
#                                                          the caller's displays leaks in
#   harness.sh --wayland --unprivileged ...               the same for compositors that refuse to run as root: run
#                                                          as root, the whole case runs as an ordinary user
set -euo pipefail
source "$(dirname "$0")/test_desktop.sh"
make_test_desktop schnipselhort-desktop

# SH_SCREEN: the virtual display's size, 1280x800 unless a case asks for another.
session=(xvfb-run -a -s "-screen 0 ${SH_SCREEN:-1280x800}x24 -nolisten tcp")
window_manager='openbox --sm-disable >/dev/null 2>&1 &'
if [ "${1:-}" = --wayland ]; then
  shift
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY GDK_BACKEND
  export XDG_SESSION_TYPE=wayland
  session=()
  window_manager=''
fi
as_user=()
if [ "${1:-}" = --unprivileged ]; then
  shift
  if [ "$(id -u)" -eq 0 ]; then
    run_as_test_user "$@"
    as_user=(setpriv --reuid="$test_user" --regid="$test_user" --init-groups --)
    set -- "$test_script" "${@:2}"
  fi
fi

inner="echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
$window_manager
exec /usr/bin/python3 \"\$@\""
# The runtime folder above keeps the program's single-instance socket private to this case. Desktop tests of
# several build folders still take turns, as their waits of a few hundred milliseconds suffer under load (the
# lock is not handed down to the processes of the case).
status=0
flock -o /tmp/schnipselhort-desktop-tests.lock "${as_user[@]}" dbus-run-session -- "${session[@]}" bash -c "$inner" \
  harness "$@" || status=$?
[ ${#as_user[@]} -eq 0 ] || keep_test_user_artifacts
exit $status
