#!/usr/bin/env bash
# scripts/check-format on a small tree of its own: the real clang-format for sources that are
# formatted, one that differs and a style file it cannot read; fake formatters on PATH that fail
# (with a message, silently, by a crash) and none at all. Only the sources that differ are named as
# differing, and a formatter that did not check the sources always fails the check, saying so.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/sub" "$work/fake" "$work/none"
cp "$top/scripts/check-format" "$tree/scripts/"
cp "$top/.clang-format" "$tree/"
printf 'int main() { return 0; }\n' >"$tree/a.cpp"
printf '#pragma once\n\nint sub_value();\n' >"$tree/sub/b.hpp"
git -C "$tree" init -q
git -C "$tree" add scripts/check-format .clang-format a.cpp sub/b.hpp

# The fake formatter, first on PATH under the name the script looks for first: FAKE_FORMAT says
# how it fails.
cat >"$work/fake/clang-format-14" <<'FAKE'
#!/usr/bin/env bash
case "$FAKE_FORMAT" in
  message) echo "clang-format-14: Unknown command line argument '--dry-run'." >&2; exit 1 ;;
  silent) exit 1 ;;
  crash) kill -SEGV $$ ;;
esac
FAKE
chmod +x "$work/fake/clang-format-14"
# A PATH with the tools the script uses and no formatter.
for tool in bash env git dirname find sed sort awk xargs head; do
  ln -s "$(command -v "$tool")" "$work/none/$tool"
done

failures=0
status=0
output=
run() { # [VAR=value...]: runs the script with that environment, keeps its status and output
  status=0
  output=$(env "$@" "$tree/scripts/check-format" 2>&1) || status=$?
}
check() { # description, condition
  if eval "$2"; then
    echo "ok: $1"
  else
    echo "FAILED: $1 (status $status), it printed:"
    printf '%s\n' "$output" | sed 's/^/  | /'
    failures=$((failures + 1))
  fi
}
says() { grep -qF -- "$1" <<<"$output"; }

run PATH="$PATH"
check "formatted: passes" '[ "$status" -eq 0 ] && says "scripts/check-format: 2 sources formatted."'

printf 'int  main(){return 0;}\n' >"$tree/a.cpp"
run PATH="$PATH"
check "one differs: fails naming it alone" \
  '[ "$status" -eq 1 ] && says "1 source(s) differ from" && says "  a.cpp" && ! says "sub/b.hpp" &&
   ! says "did not check" && ! says "sources formatted"'

printf 'BasedOnStyle: [\n' >"$tree/sub/.clang-format"
run PATH="$PATH"
check "one differs, a style file it cannot read: both told" \
  '[ "$status" -eq 1 ] && says "  a.cpp" && says "did not check sources 1 to 2 of 2 (a.cpp to sub/b.hpp)" &&
   says "besides the places that differ:" && says "sub/.clang-format" && ! says "sources formatted"'
rm "$tree/sub/.clang-format"
printf 'int main() { return 0; }\n' >"$tree/a.cpp"

run PATH="$work/fake:$PATH" FAKE_FORMAT=message
check "the formatter fails with a message: fails with it" \
  '[ "$status" -eq 1 ] && says "did not check sources 1 to 2 of 2 (a.cpp to sub/b.hpp): it exited with status 1 and printed:" &&
   says "  clang-format-14: Unknown command line argument" && ! says "differ from" && ! says "sources formatted"'

run PATH="$work/fake:$PATH" FAKE_FORMAT=silent
check "the formatter fails silently: fails" \
  '[ "$status" -eq 1 ] && says "it exited with status 1 and printed nothing." && ! says "sources formatted"'

run PATH="$work/fake:$PATH" FAKE_FORMAT=crash
check "the formatter crashes: fails" \
  '[ "$status" -eq 1 ] && says "it exited with status 139 and printed nothing." && ! says "sources formatted"'

run PATH="$work/none"
check "no formatter: fails" \
  '[ "$status" -eq 1 ] && says "neither clang-format-14 nor clang-format is installed" && ! says "sources formatted"'

status=0
output=$(PATH="$work/fake:$PATH" FAKE_FORMAT=silent "$tree/scripts/check-format" --fix 2>&1) || status=$?
check "--fix, the formatter fails: fails" '[ "$status" -eq 1 ] && says "did not rewrite every source"'
exit $failures
