#!/usr/bin/env bash
# The installed launcher runs the program in its own folder, yet the files of
# `tavimbo --export PERFORMANCE OUT.wav` are named from where the user is:
# relative paths (one in a subfolder, one beside) and an absolute one, from a
# folder whose name has a blank and a quote, with options before and after
# --export; an output that names the input is refused. The cat voice export
# goes through the installed plug-in and its samples, so it must be sound,
# and another sound than the sine export.
# Nothing is written into the program's folder.
# Usage: launcher_export.sh <staging root, or / for the installed system>
set -uo pipefail
root=$(readlink -f "$1")
program=${root%/}/usr/lib/tavimbo
work=$(mktemp -d "${TMPDIR:-/tmp}/tavimbo-export.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A folder name with a blank and a quote, as a user's may have.
caller="$work/my takes 'live'"
mkdir -p "$caller/songs" "$caller/takes"
# A format 0 file, 480 ticks a beat: middle C for one beat, then the end of
# the track.
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\15\0\220\74\144\203\140\200\74\100\0\377\57\0' \
  >"$caller/songs/note.mid"
before=$(cd "$program" && find . | sort)

# One export from the caller's folder; the arguments follow the command.
export_from_caller() {
  local label=$1
  shift
  (cd "$caller" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    PATH="$root/usr/bin:$PATH" tavimbo "$@") >"$work/stdout" 2>"$work/stderr"
  local status=$?
  [ "$status" -eq 0 ] || fail "($label) the export ended with status $status: $(cat "$work/stderr")"
  if grep -E '失敗|failed|Error:|開けません|見つかりません' "$work/stderr" >&2; then
    fail "($label) the lines above went to stderr"
  fi
}
is_wave() { [ "$(head -c 4 "$1")" = RIFF ] && [ "$(tail -c +9 "$1" | head -c 4)" = WAVE ]; }
samples() { tail -c +45 "$1"; }

export_from_caller "cat voice, paths relative" --latency standard --export songs/note.mid takes/cat.wav --source 猫声波
export_from_caller "sine, options first" --source 正弦波 --speed 1 --export ./songs/note.mid sine.wav
export_from_caller "an absolute path" --channel 1 --export "$caller/songs/note.mid" takes/sine-again.wav
export_from_caller "options joined" --channel=1 --export=songs/note.mid takes/joined.wav --source=sine

for f in takes/cat.wav sine.wav takes/sine-again.wav takes/joined.wav; do
  if [ ! -f "$caller/$f" ]; then
    fail "$f was not written beside the caller"
  elif ! is_wave "$caller/$f"; then
    fail "$f is no wave file"
  fi
done
if [ -f "$caller/takes/cat.wav" ] && [ -f "$caller/sine.wav" ]; then
  [ "$(samples "$caller/takes/cat.wav" | tr -d '\0' | head -c 1 | wc -c)" -eq 1 ] ||
    fail "the cat voice export is silent: the installed plug-in or its samples did not play"
  cmp -s <(samples "$caller/takes/cat.wav") <(samples "$caller/sine.wav") &&
    fail "the cat voice export is the sine export: the installed plug-in did not play"
  cmp -s "$caller/sine.wav" "$caller/takes/joined.wav" || fail "the sine export with joined options differs"
  cmp -s "$caller/sine.wav" "$caller/takes/sine-again.wav" ||
    fail "the same sine export from an absolute path differs"
fi
# An output that is the performance itself, by another relative path: the
# launcher makes both absolute, the program sees they are one file and
# refuses it, leaving the performance as it was.
cp "$caller/songs/note.mid" "$work/note.mid"
(cd "$caller" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
  PATH="$root/usr/bin:$PATH" tavimbo --export songs/note.mid takes/../songs/note.mid) >"$work/stdout" 2>"$work/stderr"
status=$?
[ "$status" -eq 2 ] || fail "(the input as the output) the export ended with status $status, not 2"
grep -q '同じファイル' "$work/stderr" || fail "(the input as the output) no message: $(cat "$work/stderr")"
cmp -s "$caller/songs/note.mid" "$work/note.mid" || fail "(the input as the output) the performance was overwritten"

after=$(cd "$program" && find . | sort)
[ "$before" = "$after" ] || fail "the export changed the program's folder: $(diff <(echo "$before") <(echo "$after") | sed -n 's/^> //p' | tr '\n' ' ')"

[ "$failures" -eq 0 ] || exit 1
echo "the launcher exports from the caller's folder"
