#!/usr/bin/env bash
# scripts/setup against fake package tools on PATH: one package query for the whole list, nothing
# installed when everything is there, and only the missing packages installed otherwise.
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
for tool in apt-get sudo; do
  cat >"$work/bin/$tool" <<'FAKE'
#!/usr/bin/env bash
echo "$(basename "$0") $*" >>"$FAKE_LOG"
if [ "$(basename "$0")" = sudo ]; then exec "$@"; fi
FAKE
done
# No GIO module folder to look after.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/pkg-config"
chmod +x "$work/bin/"*

export FAKE_LOG="$work/log" FAKE_MISSING="$work/missing" PATH="$work/bin:$PATH"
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
exit $failures
