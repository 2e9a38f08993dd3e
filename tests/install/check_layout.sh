#!/usr/bin/env bash
# The installed tree holds the program, the plug-in, every sample the list
# names, the help, the launcher, the desktop entry, the metainfo and the icons
# at their sizes, and nothing else.
# Usage: check_layout.sh <source dir> <staging root>
set -uo pipefail
source=$1 root=$2
program=$root/usr/lib/tavimbo
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

elf_type() { readelf -h "$1" 2>/dev/null | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p'; }

[ -x "$root/usr/bin/tavimbo" ] || fail "the launcher usr/bin/tavimbo is missing or not executable"
[ -x "$program/Tavimbo" ] || fail "the program usr/lib/tavimbo/Tavimbo is missing or not executable"
case $(elf_type "$program/Tavimbo") in EXEC|DYN) ;; *) fail "usr/lib/tavimbo/Tavimbo is no ELF program" ;; esac
[ "$(elf_type "$program/Sorbilan.so")" = DYN ] || fail "usr/lib/tavimbo/Sorbilan.so is no shared library"
readelf --dyn-syms -W "$program/Sorbilan.so" 2>/dev/null | grep -qw VSTPluginMain ||
  fail "Sorbilan.so does not export its entry point VSTPluginMain"

# The sample list and every wave file it names.
if cmp -s "$source/data/SampleData/samples.txt" "$program/SampleData/samples.txt"; then
  while IFS=, read -r file _; do
    file=${file%$'\r'}
    [ -n "$file" ] || continue
    cmp -s "$source/data/SampleData/$file" "$program/SampleData/$file" ||
      fail "the sample $file named in samples.txt is not installed as shipped"
  done <"$program/SampleData/samples.txt"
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

# Nothing lands outside the program's own places.
while read -r f; do
  case $f in
    usr/bin/tavimbo | usr/lib/tavimbo/* | usr/share/applications/org.tavimbo.Tavimbo.desktop | \
      usr/share/metainfo/org.tavimbo.Tavimbo.metainfo.xml | usr/share/icons/hicolor/*/apps/org.tavimbo.Tavimbo.*) ;;
    *) fail "unexpected file installed: /$f" ;;
  esac
done < <(cd "$root" && find . -type f -o -type l | sed 's|^\./||')

[ "$failures" -eq 0 ] || exit 1
echo "layout of $root is complete"
