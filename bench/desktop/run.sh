#!/usr/bin/env bash
# Start-up time (process start until the window is mapped) and idle memory (program + web view processes) of
# the desktop program, signed in with a library of 1,000 snippets and its window pinned, so that the window
# shows at start. Runs on a virtual display of its own. Not part of the test suite.
#
#   bench/desktop/run.sh [RUNS]        (after building: schnipselhort, schnipselhort-devserver, start-to-window)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${BUILD_DIR:-build}")
runs=${1:-10}
source tests/desktop/test_desktop.sh
make_test_desktop schnipselhort-bench

# 20 folders of 50 snippets, shared with the one department of the benchmark user.
python3 - "$work/seed.json" <<'PY'
import json, sys
folders = []
for f in range(20):
    snippets = [{"id": f"s-{f}-{i}", "name": f"Baustein {f}-{i} Anfrage Angebot",
                 "html": f"<p>Sehr geehrte Damen und Herren,<br>vielen Dank für Ihre <b>Nachricht</b> Nr. {i}.</p>",
                 "text": f"Sehr geehrte Damen und Herren,\nvielen Dank für Ihre Nachricht Nr. {i}."}
                for i in range(50)]
    folders.append({"id": f"f-{f}", "name": f"Ordner {f}", "snippets": snippets, "subfolders": []})
seed = {"users": [{"id": "u-bench", "username": "bench", "password": "Bench-Pass-2025", "departmentIds": ["d"]}],
        "departments": [{"id": "d", "name": "Alle", "shares": [{"type": "folder", "id": f["id"]} for f in folders]}],
        "library": {"folders": folders}}
json.dump(seed, open(sys.argv[1], "w"))
PY

inner='
set -euo pipefail
echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$SH_BUILD/devserver/schnipselhort-devserver" --listen 127.0.0.1:0 --seed "$SH_WORK/seed.json" \
  --pbkdf2-iterations 1000 >"$SH_WORK/server.log" 2>&1 &
server_pid=$!
trap "kill $server_pid 2>/dev/null || true" EXIT
for _ in $(seq 100); do grep -qs "^listening on " "$SH_WORK/server.log" && break; sleep 0.1; done
server=$(sed -n "s/^listening on //p" "$SH_WORK/server.log")
token=$(curl -s -X POST -H "Content-Type: application/json" -d "{\"username\":\"bench\",\"password\":\"Bench-Pass-2025\"}" \
  "$server/api/login" | python3 -c "import json,sys; print(json.load(sys.stdin)[\"token\"], end=\"\")")
printf "%s" "$token" | secret-tool store --label=Schnipselhort xdg:schema team.ostervale.schnipselhort.session \
  account session
export XDG_CONFIG_HOME="$SH_WORK/config" XDG_DATA_HOME="$SH_WORK/data" XDG_CACHE_HOME="$SH_WORK/cache"
mkdir -p "$XDG_CONFIG_HOME/team.ostervale.schnipselhort"
printf "{\"server\": \"%s\", \"pinned\": true, \"autostart_initialized\": true}" "$server" \
  >"$XDG_CONFIG_HOME/team.ostervale.schnipselhort/config.json"
# A first run downloads the library into the cache, as a signed-in user has it.
"$SH_BUILD/bench/start-to-window" "$SH_BUILD/src/platform/linux/schnipselhort" 3000 >/dev/null
test -s "$XDG_DATA_HOME/team.ostervale.schnipselhort/library-cache.json"
for _ in $(seq "$SH_RUNS"); do
  "$SH_BUILD/bench/start-to-window" "$SH_BUILD/src/platform/linux/schnipselhort" 4000
done >"$SH_WORK/results.txt"
python3 "$SH_BENCH/summary.py" "$SH_WORK/results.txt"
'
export SH_BUILD="$build" SH_BENCH="$(pwd)/bench/desktop" SH_RUNS="$runs"
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c "$inner"
