#!/usr/bin/env bash
# The installed AppStream metainfo passes appstreamcli validate, and the
# installed tree passes appstreamcli validate-tree (which reads the metainfo
# together with the desktop entry it launches). The binary it provides is the
# installed launcher.
# Usage: metainfo.sh <staging root>   (exits 77 without appstreamcli)
set -uo pipefail
root=$1
metainfo=$root/usr/share/metainfo/org.tavimbo.Tavimbo.metainfo.xml
command -v appstreamcli >/dev/null || { echo "appstreamcli is not installed"; exit 77; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$metainfo" ] || { echo "FAIL: no metainfo $metainfo" >&2; exit 1; }
appstreamcli validate --no-net --no-color "$metainfo" || fail "appstreamcli validate rejects $metainfo"
appstreamcli validate-tree --no-net --no-color "$root" || fail "appstreamcli validate-tree rejects $root"

desktop=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ -n "$desktop" ] && [ -f "$root/usr/share/applications/$desktop" ] ||
  fail "the launchable desktop entry '$desktop' is not installed"
binary=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo")
[ -n "$binary" ] && [ -x "$root/usr/bin/$binary" ] || fail "the provided binary '$binary' is not installed"

[ "$failures" -eq 0 ] || exit 1
echo "metainfo $metainfo is valid"
