#!/usr/bin/env bash
# The installed tree holds the program, the plug-in in the VST folder with
# every sample its list names and a link to it in the program folder, the
# help, the launcher, the desktop entry, the MIME type, the metainfo, the
# icons at their sizes, the manual page, the licence and the changelog, and
# nothing else.
# Usage: check_layout.sh <source dir> <staging root>
set -uo pipefail
source=$1 root=$2
program=$root/usr/lib/tavimbo
plugin=$root/usr/lib/vst/Sorbilan
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

elf_type() { readelf -h "$1" 2>/dev/null | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p'; }

[ -x "$root/usr/bin/tavimbo" ] || fail "the launcher usr/bin/tavimbo is missing or not executable"
[ -x "$program/Tavimbo" ] || fail "the program usr/lib/tavimbo/Tavimbo is missing or not executable"
case $(elf_type "$program/Tavimbo") in EXEC|DYN) ;; *) fail "usr/lib/tavimbo/Tavimbo is no ELF program" ;; esac
[ "$(elf_type "$plugin/Sorbilan.so")" = DYN ] || fail "usr/lib/vst/Sorbilan/Sorbilan.so is no shared library"
readelf --dyn-syms -W "$plugin/Sorbilan.so" 2>/dev/null | grep -qw VSTPluginMain ||
  fail "Sorbilan.so does not export its entry point VSTPluginMain"
# The program folder's plug-in is a relative link to that one, so the tree
# may move (DESTDIR, another prefix).
[ -L "$program/Sorbilan.so" ] && [ "$(readlink "$program/Sorbilan.so")" = ../vst/Sorbilan/Sorbilan.so ] ||
  fail "usr/lib/tavimbo/Sorbilan.so is no link to ../vst/Sorbilan/Sorbilan.so"

# The sample list and every wave file it names.
if cmp -s "$source/data/SampleData/samples.txt" "$plugin/SampleData/samples.txt"; then
  while IFS=, read -r file _; do
    file=${file%$'\r'}
    [ -n "$file" ] || continue
    cmp -s "$source/data/SampleData/$file" "$plugin/SampleData/$file" ||
      fail "the sample $file named in samples.txt is not installed as shipped"
  done <"$plugin/SampleData/samples.txt"
else
  fail "SampleData/samples.txt is missing or differs from data/SampleData/samples.txt"
fi

# Every help page and picture.
while read -r f; do
  cmp -s "$source/help/$f" "$program/help/$f" || fail "help/$f is not installed as shipped"
done < <(cd "$source/help" && find . -type f | sed 's|^\./||')

# The icons: PNG files whose header gives the size of their folder.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
icons=$root/usr/share/icons/hicolor
for n in 48 64 128 256; do
  icon=$icons/${n}x${n}/apps/org.tavimbo.Tavimbo.png
  if [ ! -f "$icon" ]; then
    fail "no ${n}x${n} icon"
  elif [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    fail "the ${n}x${n} icon is no PNG file"
  elif [ "$(png_size "$icon")" != "${n}x${n}" ]; then
    fail "the ${n}x${n} icon is $(png_size "$icon") pixels"
  fi
done
grep -q '<svg' "$icons/scalable/apps/org.tavimbo.Tavimbo.svg" 2>/dev/null || fail "no scalable icon"
[ -f "$root/usr/share/applications/org.tavimbo.Tavimbo.desktop" ] || fail "no desktop entry"
[ -f "$root/usr/share/metainfo/org.tavimbo.Tavimbo.metainfo.xml" ] || fail "no metainfo file"
cmp -s "$source/packaging/org.tavimbo.Tavimbo.mime.xml" "$root/usr/share/mime/packages/org.tavimbo.Tavimbo.xml" ||
  fail "the MIME type of the performance files is not installed"
gzip -dc "$root/usr/share/man/man1/tavimbo.1.gz" 2>/dev/null | cmp -s - "$source/packaging/tavimbo.1" ||
  fail "the manual page tavimbo.1 is not installed"
cmp -s "$source/packaging/copyright" "$root/usr/share/doc/tavimbo/copyright" || fail "no copyright file"
gzip -dc "$root/usr/share/doc/tavimbo/changelog.Debian.gz" 2>/dev/null | cmp -s - "$source/packaging/changelog" ||
  fail "no changelog"

# Nothing lands outside the program's own places.
while read -r f; do
  case $f in
    usr/bin/tavimbo | usr/lib/tavimbo/* | usr/lib/vst/Sorbilan/* | \
      usr/share/applications/org.tavimbo.Tavimbo.desktop | usr/share/metainfo/org.tavimbo.Tavimbo.metainfo.xml | \
      usr/share/icons/hicolor/*/apps/org.tavimbo.Tavimbo.* | usr/share/mime/packages/org.tavimbo.Tavimbo.xml | \
      usr/share/man/man1/tavimbo.1.gz | usr/share/doc/tavimbo/copyright | usr/share/doc/tavimbo/changelog.Debian.gz) ;;
    *) fail "unexpected file installed: /$f" ;;
  esac
done < <(cd "$root" && find . -type f -o -type l | sed 's|^\./||')

[ "$failures" -eq 0 ] || exit 1
echo "layout of $root is complete"
