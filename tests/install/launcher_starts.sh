#!/usr/bin/env bash
# Starts the installed launcher headless, from another directory, once found
# on PATH and once through a symbolic link elsewhere. Each time the program
# must run from the installed folder, load the installed plug-in Sorbilan.so
# (the file in lib/vst/Sorbilan, which the program folder links to; a plug-in that fails to load is unloaded again and the program shows a
# message), report no failure on stderr and still be up two seconds later.
# Then it is ended.
# Usage: launcher_starts.sh <staging root, or / for the installed system>
set -uo pipefail
root=$(readlink -f "$1")
program=${root%/}/usr/lib/tavimbo
plugin=${root%/}/usr/lib/vst/Sorbilan/Sorbilan.so
work=$(mktemp -d "${TMPDIR:-/tmp}/tavimbo-launcher.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# One start: the command given, run in / with the offscreen platform and no
# display, so nothing reaches a screen.
check_start() {
  local label=$1
  shift
  local err=$work/stderr
  : >"$err"
  (cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$@") >/dev/null 2>"$err" &
  pid=$!
  local waited=0 loaded=
  # The plug-in is loaded while the main window is made; a busy machine may
  # take a while.
  while [ "$waited" -lt 200 ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    if grep -qF "$plugin" "/proc/$pid/maps" 2>/dev/null; then
      loaded=yes
      break
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  local ok=yes
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "FAIL ($label): the program ended at once with status $?" >&2
    ok=
  else
    sleep 2
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      echo "FAIL ($label): the program ended within two seconds with status $?" >&2
      ok=
    else
      local exe cwd
      exe=$(readlink "/proc/$pid/exe")
      cwd=$(readlink "/proc/$pid/cwd")
      [ "$exe" = "$program/Tavimbo" ] || { echo "FAIL ($label): the running program is $exe, not $program/Tavimbo" >&2; ok=; }
      [ "$cwd" = "$program" ] || { echo "FAIL ($label): the program runs in $cwd, not in $program" >&2; ok=; }
      [ -n "$loaded" ] || { echo "FAIL ($label): $plugin is not loaded" >&2; ok=; }
    fi
  fi
  if grep -E '失敗|failed|Error:|見つかりません' "$err" >&2; then
    echo "FAIL ($label): the lines above went to stderr" >&2
    ok=
  fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
  fi
  [ -n "$ok" ] && echo "ok ($label): running in $program with its plug-in"
  [ -n "$ok" ]
}

status=0
PATH="$root/usr/bin:$PATH" check_start "found on PATH" tavimbo || status=1
mkdir -p "$work/bin"
ln -s "$root/usr/bin/tavimbo" "$work/bin/tavimbo"
check_start "through a symbolic link" "$work/bin/tavimbo" || status=1
exit $status
