# A desktop of a test's own, sourced by harness.sh and the desktop benchmarks: a work folder with HOME and a
# private runtime folder, an environment that keeps the session's buses and desktop daemons out, and a clean-up
# that removes the work folder whatever a daemon left in it.
#
#   source test_desktop.sh; make_test_desktop PREFIX     sets $work, exports the environment, removes at exit

# A desktop machine has gvfs: GIO in any program started here would start its daemons on the test's private
# bus, and gvfsd-fuse would mount itself in the runtime folder, which then cannot be removed. The test desktop
# keeps to local files and starts no FUSE mount.
export GIO_USE_VFS=local GIO_USE_VOLUME_MONITOR=unix GVFS_DISABLE_FUSE=1 NO_AT_BRIDGE=1

# Unmounts what is still mounted below the work folder (a daemon started outside this environment, or one
# that outlived its bus), then removes the folder. Retries briefly: a daemon may still be ending.
remove_test_desktop() {
  local folder=$1 mount
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    while read -r mount; do
      fusermount3 -u -z "$mount" 2>/dev/null || fusermount -u -z "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
    done < <(awk -v root="$folder/" 'index($2, root) == 1 { print $2 }' /proc/self/mounts)
    rm -rf "$folder" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "could not remove the test desktop $folder" >&2
  return 0
}

make_test_desktop() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  # shellcheck disable=SC2064  # the folder is fixed now
  trap "remove_test_desktop '$work'" EXIT
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" SH_WORK="$work"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS
}
