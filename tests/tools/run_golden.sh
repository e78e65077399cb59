#!/usr/bin/env bash
# Runs one golden command-line case: the tool, in the case's folder, with the arguments
# listed in `args` (one per line; a second command's in `then`) and `stdin` (when present) as standard input; standard
# output, standard error and the exit status must equal expected.stdout, expected.stderr
# and expected.status exactly (the path of the folder the case ran in written <case>). With TW_GOLDEN_UPDATE=1 it writes them instead.
set -u
tool=$1
dir=$2
cd "$dir" || exit 1
# A case holding a file named `requires` (paths from the case's folder, one per line)
# is skipped when one of them is missing, as the shared fixtures beside the repository
# may be; in CI (CI=true), where they are always laid out, it fails instead.
if [ -f requires ]; then
  while IFS= read -r need || [ -n "$need" ]; do
    if [ ! -e "$need" ]; then
      if [ "${CI:-}" = true ]; then
        echo "failed: $need not found (CI=true: ../shared must be there)"
        exit 1
      fi
      echo "skipped: $need not found"
      exit 77
    fi
  done <requires
fi
# A case holding a file named `scratch` runs in a fresh copy of its folder, so that what
# the command writes stays out of the source tree.
if [ -f scratch ]; then
  # Without a fresh folder the case would write into the source tree: stop instead.
  work=$(mktemp -d) || exit 1
  trap 'rm -rf "$work"' EXIT
  cp -r . "$work"
  cd "$work" || exit 1
fi

args=()
while IFS= read -r line || [ -n "$line" ]; do args+=("$line"); done <args
input=/dev/null
[ -f stdin ] && input=stdin

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp" ${work:+"$work"}' EXIT
"$tool" "${args[@]}" <"$input" >"$tmp/stdout" 2>"$tmp/stderr"
status=$?
# `then`, when present, holds the arguments of a second command run after a successful
# first one (for example a describe of what the first one wrote); its output follows.
if [ "$status" = 0 ] && [ -f then ]; then
  more=()
  while IFS= read -r line || [ -n "$line" ]; do more+=("$line"); done <then
  "$tool" "${more[@]}" </dev/null >>"$tmp/stdout" 2>>"$tmp/stderr"
  status=$?
fi
echo "$status" >"$tmp/status"
# The folder the case ran in differs from run to run: it reads as <case> in the output.
for f in stdout stderr; do
  sed -i "s|$PWD|<case>|g" "$tmp/$f"
done

if [ "${TW_GOLDEN_UPDATE:-0}" = 1 ]; then
  for f in stdout stderr status; do cp "$tmp/$f" "$dir/expected.$f"; done
  exit 0
fi

failed=0
for f in stdout stderr status; do
  if ! cmp -s "$dir/expected.$f" "$tmp/$f"; then
    echo "== $f differs (expected, actual):"
    diff "$dir/expected.$f" "$tmp/$f" | head -n 60
    failed=1
  fi
done
exit $failed
