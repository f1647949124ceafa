#!/usr/bin/env bash
# scripts/setup against fake package tools on PATH: one package query for the whole list, nothing
# installed when everything is there, and only the missing packages installed otherwise, directly
# as root and through sudo for anyone else, without questions either way. The same for bench/run,
# which installs its baseline viewer with the project's packages.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"

# dpkg-query -W -f=FORMAT NAMES...: every name installed but those listed in $work/missing.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
echo "dpkg-query $*" >>"$FAKE_LOG"
shift 2
for name in "$@"; do
  if grep -qx "$name" "$FAKE_MISSING" 2>/dev/null; then
    echo "dpkg-query: no packages found matching $name" >&2
  else
    echo "$name install ok installed"
  fi
done
FAKE
# apt-get logs its arguments and whether it may ask questions; sudo, as its default env_reset
# does, passes on none of the caller's environment but what its command line sets.
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_LOG"
echo "apt-get frontend=${DEBIAN_FRONTEND:-}" >>"$FAKE_LOG"
FAKE
cat >"$work/bin/sudo" <<'FAKE'
#!/usr/bin/env bash
echo "sudo $*" >>"$FAKE_LOG"
exec env -u DEBIAN_FRONTEND "$@"
FAKE
# id -u: the user $FAKE_UID (root or not), whoever runs the test.
cat >"$work/bin/id" <<'FAKE'
#!/usr/bin/env bash
if [ "${1:-}" = -u ]; then echo "$FAKE_UID"; else exec /usr/bin/id "$@"; fi
FAKE
# No GIO module folder to look after.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/pkg-config"
chmod +x "$work/bin/"*

export FAKE_LOG="$work/log" FAKE_MISSING="$work/missing" FAKE_UID=0 PATH="$work/bin:$PATH"
# Whatever the caller's shell says, the scripts must say it themselves.
unset DEBIAN_FRONTEND
failures=0
check() { # description, condition
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; echo "--- calls:"; cat "$FAKE_LOG"; failures=$((failures + 1)); fi
}

: >"$FAKE_LOG"
"$top/scripts/setup"
check "everything installed: one query" '[ "$(grep -c "^dpkg-query" "$FAKE_LOG")" -eq 1 ]'
check "everything installed: nothing installed" '! grep -q "^apt-get" "$FAKE_LOG"'

: >"$FAKE_LOG"
printf 'xdotool\ncmake\n' >"$FAKE_MISSING"
"$top/scripts/setup"
check "two missing: one query" '[ "$(grep -c "^dpkg-query" "$FAKE_LOG")" -eq 1 ]'
check "two missing: exactly those installed" \
  'grep -q "^apt-get install -y --no-install-recommends cmake xdotool$" "$FAKE_LOG"'

# Root installs directly, anyone else through sudo; apt-get never asks, either way.
for uid in 0 1000; do
  : >"$FAKE_LOG"
  FAKE_UID=$uid "$top/scripts/setup"
  if [ "$uid" -eq 0 ]; then
    check "as root: no sudo" '! grep -q "^sudo" "$FAKE_LOG"'
  else
    check "as user $uid: apt-get through sudo" '[ "$(grep -c "^sudo .*apt-get" "$FAKE_LOG")" -eq 2 ]'
  fi
  check "as user $uid: both apt-get runs non-interactive" \
    '[ "$(grep -c "^apt-get frontend=noninteractive$" "$FAKE_LOG")" -eq 2 ]'
done

# bench/run in a tree of its own, with a cmake that registers one benchmark: the baseline viewer
# and the missing packages of the project are installed together, in the same ways; nothing when
# all are there.
tree=$work/tree
mkdir -p "$tree/bench" "$tree/scripts"
cp "$top/bench/run" "$tree/bench/"
cp "$top/scripts/setup" "$tree/scripts/"
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
if [ "$1" = --build ]; then
  mkdir -p build/bench/bench
  echo "$FAKE_BENCH" >build/bench/bench/benchmarks.list
fi
FAKE
printf '#!/bin/sh
echo "bench fake ours=1 base=1 unit=ms ratio=1"
' >"$work/fake-bench"
chmod +x "$work/bin/cmake" "$work/fake-bench"
export FAKE_BENCH="$work/fake-bench"
bench() { # runs bench/run, its standard output in $work/bench.out
  local status=0
  "$tree/bench/run" >"$work/bench.out" || status=$?
  check "bench/run: ends well and prints the benchmark's line" \
    '[ "$status" -eq 0 ] && [ "$(cat "$work/bench.out")" = "bench fake ours=1 base=1 unit=ms ratio=1" ]'
}

printf 'virt-viewer\ncmake\n' >"$FAKE_MISSING"
for uid in 0 1000; do
  : >"$FAKE_LOG"
  FAKE_UID=$uid bench
  check "bench/run as user $uid: the baseline viewer installed with the project's missing packages" \
    '[ "$(grep -c "^apt-get install" "$FAKE_LOG")" -eq 1 ] &&
     grep -q "^apt-get install -y --no-install-recommends cmake virt-viewer$" "$FAKE_LOG"'
  if [ "$uid" -ne 0 ]; then
    check "bench/run as user $uid: apt-get through sudo" '[ "$(grep -c "^sudo .*apt-get" "$FAKE_LOG")" -eq 2 ]'
  fi
  check "bench/run as user $uid: both apt-get runs non-interactive" \
    '[ "$(grep -c "^apt-get frontend=noninteractive$" "$FAKE_LOG")" -eq 2 ]'
done

: >"$FAKE_MISSING"
: >"$FAKE_LOG"
FAKE_UID=1000 bench
check "bench/run, everything installed: nothing installed" '! grep -q "^apt-get" "$FAKE_LOG"'
exit $failures
