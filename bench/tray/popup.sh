#!/usr/bin/env bash
# The program's own status-bar menu, for hosts that leave a left click to the item: the longest main-loop stall
# in the 3 s after a click (Activate over the bus) and in the 3 s after the keyboard opens the menu's first
# folder, measured as the longest wait for a bus call answered on the main thread. Runs on a desktop of its
# own, the one the desktop tests use. Not part of the test suite.
#
#   bench/tray/popup.sh PROGRAM SHAPE COUNT [RUNS] [click|folder]
#     SHAPE: folders (COUNT folders of one snippet at the top), snippets (one folder of COUNT)
#     click: the click alone (a program that builds every submenu at once may take many minutes to show a
#     folder of a hundred thousand); folder (the default): the click, then the first folder
set -euo pipefail
here=$(dirname "$0")
exec "$here/../../tests/desktop/harness.sh" "$here/popup_stall.py" "$@"
