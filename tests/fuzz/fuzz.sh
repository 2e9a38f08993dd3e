#!/usr/bin/env bash
# Builds and runs the fuzz targets of tests/fuzz (clang and libFuzzer).
#
#   fuzz.sh build                  configure and build them into $FUZZ_DIR
#   fuzz.sh run [SECONDS] [T...]   fuzz each target that long (default 60)
#                                  from its corpus; new inputs go to
#                                  $FUZZ_DIR/work/T, crashes to
#                                  $FUZZ_DIR/artifacts/T
#   fuzz.sh regress [T...]         run every input of T/corpus and
#                                  T/regressions once; fails when any fails
#   fuzz.sh merge [T...]           add the new inputs of $FUZZ_DIR/work/T
#                                  that reach new code to T/corpus
#   fuzz.sh minimize [T...]        shrink T/corpus to the inputs that keep
#                                  its coverage
#   fuzz.sh coverage [T...]        line and region coverage of the library
#                                  sources over corpus and regressions
#                                  (llvm-cov; a build in $FUZZ_DIR-cov)
#
# FUZZ_DIR defaults to build-fuzz beside the sources. FUZZ_SOURCE names
# another source tree to build the library code from (default: this one).
# FUZZ_JOBS targets run at once in `run` (default 1). FUZZ_IGNORE mutes
# named checks (see each target's header). FUZZ_ARGS adds libFuzzer
# options to `run`.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
FUZZ_DIR="${FUZZ_DIR:-$ROOT/build-fuzz}"
case "$FUZZ_DIR" in /*) ;; *) FUZZ_DIR="$ROOT/$FUZZ_DIR" ;; esac
FUZZ_JOBS="${FUZZ_JOBS:-1}"
TARGETS=(midi_import midi_data qnl_replay sampler stale_files)

# Longest input each target is given.
max_len() {
  case "$1" in
    midi_import | midi_data) echo 8192 ;;
    qnl_replay) echo 8196 ;;
    sampler) echo 16384 ;;
    stale_files) echo 4096 ;;
  esac
}

# The library sources each target is written to reach (the coverage
# summary counts these).
sources_of() {
  case "$1" in
    midi_import) echo midi/ChunkReader.cpp midi/General.cpp midi/MidiTrackData.cpp midi/MidiTrackReader.cpp \
      midi/MidiF0Data.cpp midi/MidiF1Data.cpp midi/MidiFileLoader.cpp midi/MidiImport.cpp ;;
    midi_data) echo midi/ChunkReader.cpp midi/General.cpp midi/MidiTrackData.cpp midi/MidiTrackReader.cpp \
      midi/MidiF0Data.cpp midi/MidiF1Data.cpp ;;
    qnl_replay) echo midi/PerformanceFile.cpp model/PlayEngine.cpp model/InstrumentModel.cpp \
      model/PitchTable.cpp audio/OscillatorVoice.cpp audio/OscillatorEngine.cpp audio/RenderPass.cpp ;;
    sampler) echo plugin/Sample.cpp plugin/SampleList.cpp plugin/SampleSet.cpp plugin/SamplerPlugin.cpp \
      plugin/SamplerProcessing.cpp plugin/VoiceRender.cpp plugin/WaveFileReader.cpp ;;
    stale_files) echo midi/ReplacingFile.cpp ;;
  esac
}

pick_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then
      echo "$name"
      return
    fi
  done
  echo "fuzz.sh: none of $* found (scripts/setup installs them)" >&2
  exit 1
}

targets_or_all() {
  if [ $# -eq 0 ]; then
    echo "${TARGETS[@]}"
    return
  fi
  local t
  for t in "$@"; do
    [ -d "$HERE/$t" ] || { echo "fuzz.sh: no target $t" >&2; exit 1; }
  done
  echo "$@"
}

build() {
  local dir="$1"
  shift
  local cxx
  cxx="$(pick_tool clang++-14 clang++)"
  mkdir -p "$dir"
  if ! { cmake -S "$HERE" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DTAVIMBO_SOURCE_ROOT="${FUZZ_SOURCE:-$ROOT}" "$@" && cmake --build "$dir"; } \
    >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "fuzz.sh: the build in $dir failed" >&2
    exit 1
  fi
}

inputs_of() {
  find "$HERE/$1/$2" -type f ! -name '.*' 2>/dev/null | sort
}

run_one() {
  local t="$1" secs="$2"
  local work="$FUZZ_DIR/work/$t" artifacts="$FUZZ_DIR/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  local dict=()
  [ -f "$HERE/$t/$t.dict" ] && dict=(-dict="$HERE/$t/$t.dict")
  # A smaller quarantine and shorter allocation stacks: the MIDI readers
  # allocate much, and this about doubles their speed.
  # shellcheck disable=SC2086
  ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=5:quarantine_size_mb=16:thread_local_quarantine_size_kb=64}" \
  "$FUZZ_DIR/$t" -max_total_time="$secs" -max_len="$(max_len "$t")" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dict[@]}" ${FUZZ_ARGS:-} "$work" "$HERE/$t/corpus" \
    >"$FUZZ_DIR/$t.log" 2>&1
}

run() {
  local secs=60
  if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    secs="$1"
    shift
  fi
  local list
  read -r -a list <<<"$(targets_or_all "$@")"
  build "$FUZZ_DIR"
  local failed=() t running=0
  declare -A pids=()
  for t in "${list[@]}"; do
    echo "fuzz: $t for ${secs}s (log $FUZZ_DIR/$t.log)"
    run_one "$t" "$secs" &
    pids[$t]=$!
    running=$((running + 1))
    if [ "$running" -ge "$FUZZ_JOBS" ]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  for t in "${list[@]}"; do
    if ! wait "${pids[$t]}"; then
      failed+=("$t")
    fi
  done
  for t in "${list[@]}"; do
    local stats
    stats="$(grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$FUZZ_DIR/$t.log" | tr '\n' ' ' || true)"
    local last
    last="$(grep -E '^#[0-9]+' "$FUZZ_DIR/$t.log" | tail -1 || true)"
    echo "fuzz: $t: ${last:-no progress line} $stats"
  done
  if [ ${#failed[@]} -gt 0 ]; then
    for t in "${failed[@]}"; do
      echo "fuzz: $t FAILED; see $FUZZ_DIR/$t.log and $FUZZ_DIR/artifacts/$t/" >&2
      grep -E 'FUZZ_CHECK|ERROR: (AddressSanitizer|libFuzzer)|runtime error|SUMMARY' "$FUZZ_DIR/$t.log" | head -5 >&2 || true
    done
    exit 1
  fi
}

# Runs the target once over the files; when that fails, once per file to
# name every failing one. Prints the number that failed.
replay_inputs() {
  local t="$1"
  shift
  [ $# -eq 0 ] && { echo 0; return; }
  if "$FUZZ_DIR/$t" "$@" >"$FUZZ_DIR/$t.regress.log" 2>&1; then
    echo 0
    return
  fi
  local f failing=0
  for f in "$@"; do
    if ! "$FUZZ_DIR/$t" "$f" >"$FUZZ_DIR/$t.one.log" 2>&1; then
      failing=$((failing + 1))
      [ "$failing" -gt 10 ] && continue
      echo "fuzz-regress: $t FAILS on ${f#"$ROOT"/}:" >&2
      grep -E 'FUZZ_CHECK|^  [^ ]|ERROR: (AddressSanitizer|libFuzzer)|runtime error' "$FUZZ_DIR/$t.one.log" \
        | head -5 | sed 's/^/    /' >&2 || true
    fi
  done
  [ "$failing" -gt 10 ] && echo "fuzz-regress: $t: $((failing - 10)) more failing inputs" >&2
  echo "$failing"
}

regress() {
  local list
  read -r -a list <<<"$(targets_or_all "$@")"
  build "$FUZZ_DIR"
  local bad=0 total=0 t
  for t in "${list[@]}"; do
    local corpus=() regressions=()
    mapfile -t corpus < <(inputs_of "$t" corpus)
    mapfile -t regressions < <(inputs_of "$t" regressions)
    local n=$((${#corpus[@]} + ${#regressions[@]}))
    total=$((total + n))
    local failing
    failing=$(($(replay_inputs "$t" "${corpus[@]}") + $(replay_inputs "$t" "${regressions[@]}")))
    bad=$((bad + failing))
    if [ "$failing" -eq 0 ]; then
      echo "fuzz-regress: $t: all $n inputs pass"
    else
      echo "fuzz-regress: $t: $failing of $n inputs fail" >&2
    fi
  done
  if [ "$bad" -gt 0 ]; then
    echo "fuzz-regress: $bad of $total inputs fail" >&2
    exit 1
  fi
  echo "fuzz-regress: all $total inputs pass"
}

merge() {
  local list
  read -r -a list <<<"$(targets_or_all "$@")"
  build "$FUZZ_DIR"
  local t
  for t in "${list[@]}"; do
    local work="$FUZZ_DIR/work/$t"
    [ -d "$work" ] || continue
    local before
    before="$(inputs_of "$t" corpus | wc -l)"
    mkdir -p "$FUZZ_DIR/artifacts/$t"
    local failed_before
    failed_before="$(find "$FUZZ_DIR/artifacts/$t" -type f | wc -l)"
    # Inputs that fail are left out; the merge keeps them with the artifacts.
    "$FUZZ_DIR/$t" -merge=1 -max_len="$(max_len "$t")" -timeout=20 -artifact_prefix="$FUZZ_DIR/artifacts/$t/" \
      "$HERE/$t/corpus" "$work" \
      >"$FUZZ_DIR/$t.merge.log" 2>&1
    rm -rf "$work"
    echo "fuzz-merge: $t: $before -> $(inputs_of "$t" corpus | wc -l) inputs"
    local failed=$(($(find "$FUZZ_DIR/artifacts/$t" -type f | wc -l) - failed_before))
    [ "$failed" -gt 0 ] && echo "fuzz-merge: $t: $failed failing inputs left in $FUZZ_DIR/artifacts/$t/" >&2
    true
  done
}

minimize() {
  local list
  read -r -a list <<<"$(targets_or_all "$@")"
  build "$FUZZ_DIR"
  local t
  for t in "${list[@]}"; do
    local fresh="$FUZZ_DIR/minimize/$t"
    rm -rf "$fresh"
    mkdir -p "$fresh"
    mkdir -p "$FUZZ_DIR/artifacts/$t"
    "$FUZZ_DIR/$t" -set_cover_merge=1 -max_len="$(max_len "$t")" -timeout=20 -artifact_prefix="$FUZZ_DIR/artifacts/$t/" \
      "$fresh" "$HERE/$t/corpus" \
      >"$FUZZ_DIR/$t.minimize.log" 2>&1
    local before
    before="$(inputs_of "$t" corpus | wc -l)"
    # The seeds stay under their names; the other inputs only when the
    # merge kept them (it names them by their SHA-1).
    local seeds
    seeds="$(find "$HERE/$t/corpus" -type f -name 'seed-*' -exec sha1sum {} + | cut -c1-40)"
    find "$HERE/$t/corpus" -type f ! -name 'seed-*' -delete
    local f
    for f in "$fresh"/*; do
      [ -e "$f" ] || continue
      grep -qx "$(basename "$f")" <<<"$seeds" || cp "$f" "$HERE/$t/corpus/"
    done
    rm -rf "$fresh"
    echo "fuzz-minimize: $t: $before -> $(inputs_of "$t" corpus | wc -l) inputs"
  done
}

coverage() {
  local list
  read -r -a list <<<"$(targets_or_all "$@")"
  local dir="$FUZZ_DIR-cov"
  build "$dir" -DTAVIMBO_FUZZ_COVERAGE=ON
  local profdata cov
  profdata="$(pick_tool llvm-profdata-14 llvm-profdata)"
  cov="$(pick_tool llvm-cov-14 llvm-cov)"
  local t
  for t in "${list[@]}"; do
    rm -rf "$dir/profiles/$t"
    mkdir -p "$dir/profiles/$t"
    local files=()
    mapfile -t files < <(inputs_of "$t" corpus; inputs_of "$t" regressions)
    # Failing regressions still count what they reached before failing.
    local f
    LLVM_PROFILE_FILE="$dir/profiles/$t/corpus.profraw" "$dir/$t" "${files[@]}" >/dev/null 2>&1 || {
      for f in "${files[@]}"; do
        LLVM_PROFILE_FILE="$dir/profiles/$t/%p.profraw" "$dir/$t" "$f" >/dev/null 2>&1 || true
      done
    }
    "$profdata" merge -sparse "$dir/profiles/$t"/*.profraw -o "$dir/$t.profdata"
    echo "== coverage of $t over $(printf '%s\n' "${files[@]}" | wc -l) inputs"
    local source="${FUZZ_SOURCE:-$ROOT}" paths=() s
    for s in $(sources_of "$t"); do
      paths+=("$source/$s")
    done
    "$cov" report "$dir/$t" -instr-profile="$dir/$t.profdata" "${paths[@]}" | sed "s|$source/||"
  done
}

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit 2
}

main() {
  local command="${1:-}"
  [ $# -gt 0 ] && shift
  case "$command" in
    build) build "$FUZZ_DIR" ;;
    run) run "$@" ;;
    regress) regress "$@" ;;
    merge) merge "$@" ;;
    minimize) minimize "$@" ;;
    coverage) coverage "$@" ;;
    *) usage ;;
  esac
}

# On one line, so that bash has read the whole file before it runs any
# of main: editing the script during a long run cannot break that run.
main "$@"; exit $?
