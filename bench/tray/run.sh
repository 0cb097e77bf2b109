#!/usr/bin/env bash
# The status-bar menu end to end: how long after its start a program answers a host's GetLayout of the whole
# menu, and the longest main-loop stall while a change of the sync status is shown, for a library of one
# shape. Runs on a virtual display with a session bus and keyring of its own. Not part of the test suite.
#
#   bench/tray/run.sh PROGRAM SHAPE COUNT [RUNS] [MENU_PATH]
#     SHAPE: folders (COUNT folders of one snippet), snippets (one folder of COUNT), deep (COUNT levels)
#     MENU_PATH: where the program exports its menu (default /MenuBar)
set -euo pipefail
work=$(mktemp -d /tmp/schnipselhort-tray-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" SH_WORK="$work" NO_AT_BRIDGE=1
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS
inner='echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec /usr/bin/python3 "$@"'
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c "$inner" bench \
  "$(dirname "$0")/menu_ready.py" "$@"
