#!/usr/bin/env bash
# The status-bar menu end to end: how long after its start a program answers a host's GetLayout of the whole
# menu, and the longest main-loop stall while a change of the sync status is shown, for a library of one
# shape. Runs on a desktop of its own, the one the desktop tests use. Not part of the test suite.
#
#   bench/tray/run.sh PROGRAM SHAPE COUNT [RUNS] [MENU_PATH]
#     SHAPE: folders (COUNT folders of one snippet), snippets (one folder of COUNT), deep (COUNT levels)
#     MENU_PATH: where the program exports its menu (default /MenuBar)
set -euo pipefail
here=$(dirname "$0")
exec "$here/../../tests/desktop/harness.sh" "$here/menu_ready.py" "$@"
