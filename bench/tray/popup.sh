#!/usr/bin/env bash
# The program's own status-bar menu, for hosts that leave a left click to the item: the longest main-loop stall
# through the whole use of the menu (see popup_stall.py's steps: open, the first folder opened and filled,
# left, its last entry chosen, opened again, Escape), measured as the longest wait for a bus call answered on
# the main thread, per step and over all. Runs on a desktop of its own, the one the desktop tests use. Not part
# of the test suite.
#
#   bench/tray/popup.sh PROGRAM SHAPE COUNT [RUNS] [whole|folder]
#     SHAPE: folders (COUNT folders of one snippet at the top), snippets (one folder of COUNT)
#     folder: the click and the first folder alone
set -euo pipefail
here=$(dirname "$0")
exec "$here/../../tests/desktop/harness.sh" "$here/popup_stall.py" "$@"
