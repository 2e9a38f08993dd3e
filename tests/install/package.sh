#!/usr/bin/env bash
# Builds the Debian package with CPack into a fresh folder and checks it: the
# control fields, a dependency on the package of every shared library the
# program and the plug-in link, the pieces loaded at run time, stripped
# binaries, files only under /usr, and lintian (when installed) reporting no
# error. Then unpacks it into a throwaway root,
# checks the layout there, starts the unpacked launcher and exports through
# it.
# Usage: package.sh <cpack> <build dir> <work folder> <source dir>
#        (exits 77 without dpkg-deb or dpkg-shlibdeps)
set -uo pipefail
cpack=$1 build=$2 work=$3 source=$4
here=$(dirname "$(readlink -f "$0")")
for tool in dpkg-deb dpkg-shlibdeps readelf; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
debs=("$work"/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made no single .deb file" >&2; exit 1; }
deb=${debs[0]}
dpkg-deb --info "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tavimbo ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is no name with an address"
[ -n "$(field Description)" ] || fail "no Description"
[[ "$(field Homepage)" =~ ^https://[^/]+/ ]] || fail "Homepage '$(field Homepage)' is no web address"
depends=$(field Depends)
depends_names=" $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
depends_on() { [[ "$depends_names" == *" $1 "* ]]; }
for p in qt6-qpa-plugins fonts-ipafont-gothic; do
  depends_on "$p" || fail "Depends lacks $p, which the program loads at run time"
done
# Qt loads its window-system plug-in by name, so no library dependency
# brings it: the package that holds the X11 one (and the offscreen one the
# headless starts use) on this system must be named. Debian 12 ships both in
# libqt6gui6, not in qt6-qpa-plugins.
for plugin in libqxcb.so libqoffscreen.so; do
  holder=$(dpkg-query --search "*/qt6/plugins/platforms/$plugin" 2>/dev/null | sed -n '1s/:.*//p')
  if [ -z "$holder" ]; then
    echo "note: no installed package holds Qt's platform plug-in $plugin"
  else
    depends_on "${holder%%:*}" || fail "Depends lacks $holder, which holds Qt's platform plug-in $plugin"
  fi
done

if ! dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -vx '\./' >"$work/outside"; then :; fi
[ -s "$work/outside" ] && fail "files outside /usr: $(tr '\n' ' ' <"$work/outside")"

# Errors fail; warnings and notes are shown.
if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$deb" >"$work/lintian" 2>&1
  cat "$work/lintian"
  grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"
else
  echo "note: lintian is not installed; the package is not linted"
fi

unpacked=$work/root
dpkg-deb --extract "$deb" "$unpacked" || { echo "FAIL: dpkg-deb could not unpack $deb" >&2; exit 1; }
program=$unpacked/usr/lib/tavimbo

# The package of each shared library a binary links, as dpkg knows it (its
# database may list a library under /usr/lib or under /lib).
owner() {
  local path=$1 candidate
  for candidate in "$path" "/usr$path" "${path#/usr}" "$(readlink -f "$path")"; do
    dpkg-query --search "$candidate" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  return 1
}
for binary in "$program/Tavimbo" "$unpacked/usr/lib/vst/Sorbilan/Sorbilan.so"; do
  name=${binary##*/}
  readelf -S -W "$binary" | grep -q '\.debug_info' && fail "$name is not stripped"
  while read -r soname; do
    path=$(ldd "$binary" | awk -v s="$soname" '$1 == s && $2 == "=>" { print $3; exit }')
    if [ -z "$path" ]; then
      fail "$name links $soname, which this system does not resolve"
      continue
    fi
    package=$(owner "$path") || { fail "no package owns $path ($soname, linked by $name)"; continue; }
    # A multi-arch package is named by dpkg with its architecture.
    depends_on "${package%%:*}" || fail "$name links $soname from $package, which Depends does not name"
  done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

"$here/check_layout.sh" "$source" "$unpacked" || fail "the unpacked package's layout is incomplete"
"$here/launcher_starts.sh" "$unpacked" || fail "the unpacked launcher did not start the program cleanly"
"$here/launcher_export.sh" "$unpacked" || fail "the unpacked launcher did not export from the caller's folder"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
echo "the package $(basename "$deb") is complete and starts"
