#!/usr/bin/env bash
# Uninstalling removes every file an install listed, under DESTDIR as the
# install put them there, and the program folder's emptied directories; a
# file the user added to the program folder stays with its directory, as do
# other programs' files in the shared directories. With the list gone there
# is nothing to uninstall, and the script says so.
# Usage: uninstall.sh <cmake> <build dir> <staging root>
set -uo pipefail
cmake=$1 build=$2 root=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$root"
mkdir -p "$root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr --component tavimbo >/dev/null || exit 1
manifest=$root.manifest
cp "$build/install_manifest_tavimbo.txt" "$manifest" || exit 1
listed=$root.listed
cp "$manifest" "$listed"
[ "$(wc -l <"$listed")" -gt 10 ] || fail "the install listed only $(wc -l <"$listed") files"
echo "RIFF" >"$root/usr/lib/vst/Sorbilan/SampleData/my_voice.wav"
touch "$root/usr/lib/vst/Other.so"
echo "[Desktop Entry]" >"$root/usr/share/applications/other.desktop"

DESTDIR="$root" "$cmake" -DMANIFEST="$manifest" -P "$build/packaging/uninstall.cmake" >/dev/null ||
  fail "the uninstall script failed"
while read -r f; do
  if [ -e "$root$f" ] || [ -L "$root$f" ]; then fail "$f is still there"; fi
done <"$listed"
[ -e "$root/usr/lib/tavimbo" ] && fail "the program folder is still there"
[ -e "$root/usr/share/doc/tavimbo" ] && fail "the documentation folder is still there"
left=$(cd "$root/usr/lib/vst/Sorbilan" 2>/dev/null && find . | sort | tr '\n' ' ')
[ "$left" = ". ./SampleData ./SampleData/my_voice.wav " ] ||
  fail "the plug-in folder should hold only the user's sample, holds: $left"
[ -f "$root/usr/lib/vst/Other.so" ] || fail "another plug-in in the shared VST folder was removed"
[ -f "$root/usr/share/applications/other.desktop" ] || fail "another program's desktop entry was removed"
[ -d "$root/usr/bin" ] || fail "the shared directory usr/bin was removed"
[ -e "$manifest" ] && fail "the list of installed files is still there after uninstalling"

if DESTDIR="$root" "$cmake" -DMANIFEST="$manifest" -P "$build/packaging/uninstall.cmake" >"$root.second" 2>&1; then
  fail "uninstalling without a list succeeded"
elif ! grep -q 'nothing was installed' "$root.second"; then
  fail "uninstalling without a list did not say why: $(cat "$root.second")"
fi
rm -rf "$root" "$root.second" "$listed"

[ "$failures" -eq 0 ] || exit 1
echo "uninstall removed the installed files"
