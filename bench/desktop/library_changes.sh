#!/usr/bin/env bash
# The web view's memory over many library changes (library_changes.py): the program against a server that answers
# every download with a changed library of 10,000 snippets, once with its window hidden and once shown, on a
# virtual display of its own with a window manager. Not part of the test suite; a run takes some minutes.
#
#   bench/desktop/library_changes.sh [PROGRAM] [DOWNLOADS] [SECONDS_APART]
#     PROGRAM: default build/src/platform/linux/schnipselhort (BUILD_DIR for another build folder)
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(realpath "${1:-${BUILD_DIR:-build}/src/platform/linux/schnipselhort}")
downloads=${2:-300}
apart=${3:-0.6}
source tests/desktop/test_desktop.sh
make_test_desktop schnipselhort-bench

inner='
set -euo pipefail
echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
openbox --sm-disable >/dev/null 2>&1 &
/usr/bin/python3 "$SH_BENCH/library_changes.py" "$@"
'
export SH_BENCH="$(pwd)/bench/desktop"
for state in hidden shown; do
  rm -rf "$work/run"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c "$inner" bench \
    "$program" "$state" "$downloads" "$apart"
done
