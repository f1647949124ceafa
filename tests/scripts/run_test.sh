#!/usr/bin/env bash
# scripts/run in a tree of its own: a set-up and a cmake that talk on standard output, programs
# built beforehand that write one line of their own, and a service that the run's session bus
# starts on demand and that talks on standard output too. In every mode (the demo with
# --embedded-mode, whose standard output is the launcher's channel, the viewer alone with or
# without arguments, the plain client) standard output holds the program's line and nothing else;
# what the set-up, the build, the script's notices and the bus's service said is on standard error.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

for tool in dbus-run-session dbus-send; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_test.sh: $tool is not installed (scripts/setup installs it)" >&2
    [ "$(id -u)" -eq 0 ] && exit 1
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/scripts" "$work/bin" "$work/share/dbus-1/services" "$tree/build/run/bin" \
  "$tree/build/run/client/data/schemas" "$tree/build/run/viewer/data/schemas"
cp "$top/scripts/run" "$top/scripts/compiler-cache" "$top/scripts/with-keyring" "$tree/scripts/"
touch "$tree/build/run/client/data/schemas/gschemas.compiled" "$tree/build/run/viewer/data/schemas/gschemas.compiled"

# The set-up and cmake, as chatty as the real ones.
printf '#!/bin/sh\necho "Reading package lists... Done"\n' >"$tree/scripts/setup"
cat >"$work/bin/cmake" <<'FAKE'
#!/bin/sh
if [ "$1" = --build ]; then
  echo "[1/1] Linking CXX executable bin/vyxclient"
else
  echo "-- Configuring done"
  echo "-- Generating done"
fi
FAKE
# A keyring daemon that prints its environment, as `gnome-keyring-daemon --start` does.
printf '#!/bin/sh\necho "GNOME_KEYRING_CONTROL=/nowhere"\n' >"$work/bin/gnome-keyring-daemon"

# A service of the session bus, started on demand, that talks on standard output and leaves a mark,
# then fails without taking its name (the caller hears that at once).
cat >"$work/bin/chatty-service" <<'FAKE'
#!/bin/sh
echo "chatty service is running"
touch "$CHATTY_MARK"
exit 1
FAKE
printf '[D-BUS Service]\nName=com.ostrel.ScriptsTest.Chatty\nExec=%s\n' "$work/bin/chatty-service" \
  >"$work/share/dbus-1/services/com.ostrel.ScriptsTest.Chatty.service"

# The programs: ask a bus of the run's own for the service, then write their own line.
cat >"$work/program" <<'FAKE'
#!/bin/sh
if [ "${DBUS_SESSION_BUS_ADDRESS:-disabled:}" != disabled: ]; then
  dbus-send --session --print-reply --dest=com.ostrel.ScriptsTest.Chatty / com.ostrel.ScriptsTest.Chatty.Hello \
    >/dev/null 2>&1 || true
fi
echo "launcher-process-msg:$(basename "$0")${*:+ $*}"
FAKE
for program in corvanesclient corvanesclient-demo vyxclient vyx-standin-ctl; do
  cp "$work/program" "$tree/build/run/bin/$program"
done
# The demo service reports its port and certificate, then serves until it is stopped.
printf '#!/bin/sh\necho port=4433\necho certificate=/nowhere/certificate.pem\nexec sleep 600\n' \
  >"$tree/build/run/bin/corvanes-demo-service"
chmod +x "$tree/scripts/setup" "$work/bin/"* "$tree/build/run/bin/"*

# No desktop bus: the demo and the viewer start one for the run.
export PATH="$work/bin:$PATH" XDG_DATA_DIRS="$work/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
  DBUS_SESSION_BUS_ADDRESS=disabled: CHATTY_MARK="$work/chatty-started"
unset XDG_RUNTIME_DIR

failures=0
fail() {
  echo "FAILED: $1"
  failures=$((failures + 1))
}

# mode arguments | the program's line | whether the run has a bus of its own
while IFS='|' read -r arguments line own_bus; do
  rm -f "$CHATTY_MARK"
  before=$failures
  status=0
  # shellcheck disable=SC2086 # the arguments are words
  "$tree/scripts/run" $arguments </dev/null >"$work/out" 2>"$work/err" || status=$?
  name="scripts/run $arguments"
  [ "$status" -eq 0 ] || fail "$name: exit status $status"
  [ "$(cat "$work/out")" = "$line" ] || fail "$name: standard output holds only the program's line"
  for said in "Reading package lists... Done" "-- Configuring done" "[1/1] Linking CXX executable bin/vyxclient"; do
    grep -qxF -- "$said" "$work/err" || fail "$name: \"$said\" on standard error"
  done
  if [ "$own_bus" = yes ]; then
    [ -e "$CHATTY_MARK" ] || fail "$name: the run's bus started the service"
    grep -qxF "chatty service is running" "$work/err" || fail "$name: the bus's service on standard error"
  fi
  if [ "$failures" -eq "$before" ]; then
    echo "ok: $name"
  else
    echo "--- standard output:"
    cat "$work/out"
    echo "--- standard error:"
    cat "$work/err"
  fi
done <<'TABLE'
--embedded-mode|launcher-process-msg:corvanesclient-demo --embedded-mode|yes
--viewer --embedded-mode|launcher-process-msg:vyxclient --embedded-mode|yes
--viewer|launcher-process-msg:vyxclient|yes
--real-service --embedded-mode|launcher-process-msg:corvanesclient --embedded-mode|no
TABLE
exit $failures
