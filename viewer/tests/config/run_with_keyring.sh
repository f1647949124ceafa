#!/bin/sh
# run_with_keyring.sh present|absent TEST [ARGS...]
#
# Runs TEST on a private session bus (private-bus.conf: no service is started on demand) with
# its own temporary HOME and XDG folders and the keyfile settings backend.
#   present: a keyring daemon started on that bus with its login keyring unlocked
#   empty:   a keyring daemon on that bus that holds no keyring at all (none was ever created),
#            so that nothing can be stored
#   absent:  no Secret Service on the bus at all
# The display is unset unless VYX_KEYRING_KEEP_DISPLAY=1 (tests of dialogs need it).
# The bus, the daemon and the folders end with the run.
set -eu
mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_with_keyring.sh: $tool is not installed (scripts/setup installs it)" >&2
    exit 77
  fi
done
root=$(mktemp -d "${TMPDIR:-/tmp}/vyx-keyring.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=keyfile VYX_TEST_KEYRING="$mode"
if [ "${VYX_KEYRING_KEEP_DISPLAY:-0}" != 1 ]; then
  unset DISPLAY
fi
case "$mode" in
  present)
    # --login creates and unlocks the login keyring (the default collection) from the password
    # on its input; --start then brings up the Secret Service on the bus.
    status=0
    dbus-run-session --config-file="$here/private-bus.conf" -- sh -c '
      printf %s vyx-test-login | gnome-keyring-daemon --login >/dev/null
      gnome-keyring-daemon --start --components=secrets >/dev/null
      "$@"' sh "$@" || status=$?
    ;;
  empty)
    status=0
    dbus-run-session --config-file="$here/private-bus.conf" -- sh -c '
      gnome-keyring-daemon --start --components=secrets >/dev/null
      "$@"' sh "$@" || status=$?
    ;;
  absent)
    status=0
    dbus-run-session --config-file="$here/private-bus.conf" -- "$@" || status=$?
    ;;
  *)
    echo "run_with_keyring.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
exit "$status"
