# A desktop of a test's own, sourced by harness.sh, the desktop benchmarks and the demo: a work folder with HOME
# and a private runtime folder, an environment that keeps the session's buses and desktop daemons out, and a
# clean-up that removes the folder whatever a daemon left in it.
#
#   source test_desktop.sh; make_test_desktop PREFIX     sets $work, exports the environment, removes at exit

# A desktop machine has gvfs: GIO in any program started on a private bus would start its daemons there, and
# gvfsd-fuse would mount itself in the runtime folder (or, without one, in the cache folder), which then cannot
# be removed. A desktop of our own keeps to local files and starts no FUSE mount.
keep_desktop_daemons_out() {
  export GIO_USE_VFS=local GIO_USE_VOLUME_MONITOR=unix GVFS_DISABLE_FUSE=1 NO_AT_BRIDGE=1
}

# Unmounts what is still mounted below the folder (a daemon started outside this environment, or one that
# outlived its bus), then removes the folder. Retries briefly: a daemon may still be ending.
remove_desktop_folder() {
  local folder mount
  folder=$(realpath -m "$1")
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    while read -r mount; do
      fusermount3 -u -z "$mount" 2>/dev/null || fusermount -u -z "$mount" 2>/dev/null ||
        umount -l "$mount" 2>/dev/null || true
    done < <(awk -v root="$folder/" 'index($2, root) == 1 { print $2 }' /proc/self/mounts)
    rm -rf "$folder" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "could not remove $folder" >&2
  return 1
}

make_test_desktop() {
  keep_desktop_daemons_out
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  # shellcheck disable=SC2064  # the folder is fixed now
  trap "remove_desktop_folder '$work' || true" EXIT
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" SH_WORK="$work"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS
}

# For a case that must not run as root (some compositors refuse to): an ordinary user of the tests' own, made on
# first use, owns the case's folder, and the case runs the program, the helpers and its test file from copies
# there, since the build and source folders may be closed to other users. What it saves for a look afterwards
# is copied back to $SH_ARTIFACTS by keep_test_user_artifacts.
#
#   run_as_test_user TEST_FILE    sets $test_user and $test_script and points SH_PROGRAM, SH_PASTE_TARGET and
#                                 SH_ARTIFACTS at the copies
test_user=schnipselhort-test
run_as_test_user() {
  id -u "$test_user" >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$test_user"
  mkdir -p "$work/bin" "$work/tests" "$work/artifacts"
  cp "$SH_PROGRAM" "$SH_PASTE_TARGET" "$work/bin/"
  cp "$(dirname "$1")"/*.py "$work/tests/"
  test_script="$work/tests/$(basename "$1")"
  kept_artifacts=$SH_ARTIFACTS
  export SH_PROGRAM="$work/bin/$(basename "$SH_PROGRAM")" SH_PASTE_TARGET="$work/bin/$(basename "$SH_PASTE_TARGET")"
  export SH_ARTIFACTS="$work/artifacts" USER="$test_user" LOGNAME="$test_user"
  chown -R "$test_user:" "$work"
}

keep_test_user_artifacts() {
  mkdir -p "$kept_artifacts"
  cp -r "$SH_ARTIFACTS/." "$kept_artifacts/"
}
