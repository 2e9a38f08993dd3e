#!/usr/bin/env bash
# The committed desktop icons are what tools/artwork/make_icons.py makes from
# the program icon app/resources/icon128.png today.
# Usage: icons_current.sh <source dir>   (exits 77 without python3)
set -uo pipefail
source=$1
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tavimbo-icons.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$source/tools/artwork/make_icons.py" "$work" || exit 1
if ! diff -r "$work/hicolor" "$source/packaging/icons/hicolor"; then
  echo "FAIL: packaging/icons/ is stale: run python3 tools/artwork/make_icons.py and commit the result" >&2
  exit 1
fi
echo "the icons match app/resources/icon128.png"
