#!/usr/bin/env bash
# The installed desktop entry passes desktop-file-validate without an error or
# a warning, names in English and Japanese, starts the installed launcher by
# its absolute path with the files it is given, declares the MIME type of the
# performance files that the tree installs, and shows an icon the tree holds
# at every size. The installed MIME type gives a .qnl file that type.
# Usage: desktop_entry.sh <staging root>   (exits 77 without desktop-file-validate)
set -uo pipefail
root=$1
entry=$root/usr/share/applications/org.tavimbo.Tavimbo.desktop
command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate is not installed"; exit 77; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$entry" ] || { echo "FAIL: no desktop entry $entry" >&2; exit 1; }
# The validator's exit status stays 0 for some errors; its report decides.
report=$(desktop-file-validate "$entry" 2>&1)
status=$?
[ -n "$report" ] && echo "$report"
[ "$status" -eq 0 ] || fail "desktop-file-validate exited with $status"
if grep -v ': hint: ' <<<"$report" | grep -q .; then
  fail "desktop-file-validate reported errors or warnings"
fi

value() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
for key in 'Name' 'Name\[ja\]' 'Comment' 'Comment\[ja\]' 'GenericName' 'GenericName\[ja\]'; do
  [ -n "$(value "$key")" ] || fail "the entry has no ${key//\\/}"
done
exec_line=$(value Exec)
[ "$exec_line" = "/usr/bin/tavimbo %F" ] || fail "Exec is '$exec_line', not '/usr/bin/tavimbo %F'"
[ -x "$root${exec_line% %F}" ] || fail "Exec names ${exec_line% %F}, which the tree does not hold"
mime_xml=$root/usr/share/mime/packages/org.tavimbo.Tavimbo.xml
mime_type=$(sed -n 's|.*<mime-type type="\([^"]*\)".*|\1|p' "$mime_xml" 2>/dev/null)
[ -n "$mime_type" ] || fail "no MIME type in $mime_xml"
[ "$(value MimeType)" = "$mime_type;" ] || fail "MimeType is '$(value MimeType)', not '$mime_type;'"
# The shared MIME database built from the tree's own package files alone
# (update-mime-database checks the XML against its rules) gives the type for
# a performance file's name.
if command -v update-mime-database >/dev/null && [ -n "$mime_type" ]; then
  mime_db=$(mktemp -d "${TMPDIR:-/tmp}/tavimbo-mime.XXXXXX")
  mkdir -p "$mime_db/mime/packages"
  cp "$mime_xml" "$mime_db/mime/packages/"
  if ! XDG_DATA_HOME="$mime_db" update-mime-database "$mime_db/mime" 2>"$mime_db/report" || [ -s "$mime_db/report" ]; then
    fail "update-mime-database rejects $mime_xml: $(cat "$mime_db/report")"
  fi
  grep -qx "50:$mime_type:\*.qnl" "$mime_db/mime/globs2" 2>/dev/null ||
    fail "the MIME database gives *.qnl no type $mime_type"
  rm -rf "$mime_db"
else
  echo "note: update-mime-database is not installed; the MIME database is not built"
fi
categories=$(value Categories)
for c in Audio Music; do
  [[ ";$categories" == *";$c;"* ]] || fail "Categories '$categories' lack $c"
done
icon=$(value Icon)
for n in 48x48 64x64 128x128 256x256; do
  [ -f "$root/usr/share/icons/hicolor/$n/apps/$icon.png" ] || fail "the icon '$icon' is missing at $n"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the icon '$icon' has no scalable form"

[ "$failures" -eq 0 ] || exit 1
echo "desktop entry $entry is valid"
