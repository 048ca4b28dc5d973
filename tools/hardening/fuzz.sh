#!/bin/sh
# fuzz.sh: builds the libFuzzer targets of tests/fuzz (clang-14, ASan +
# UBSan), replays each committed corpus, then fuzzes each target for
# KOVRA_FUZZ_SECONDS (default 60) starting from a scratch copy of its
# corpus, so the committed seeds never change during a run. A crash, a
# sanitizer report or a violated property fails the target; libFuzzer saves
# the input under _work/fuzz/artifacts/ and the log says how to replay it.
# Records "libFuzzer", one count per target and phase (replay, fuzz).
set -u
. tools/hardening/lib.sh
out=_work/fuzz
seconds=${KOVRA_FUZZ_SECONDS:-60}
start=$(now)
mkdir -p "$out"

echo "== libFuzzer: building the targets"
if ! sh tests/fuzz/build.sh "$out" >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  record "libFuzzer (build)" 0 1
  exit 1
fi

passed=0
failed=0
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$out/artifacts"
for target in fuzz_kernels fuzz_lasso fuzz_session fuzz_path; do
  corpus=tests/fuzz/corpus/$target
  if "$out/$target" -runs=0 "$corpus" >"$out/$target.replay.log" 2>&1; then
    echo "$target: replayed $(ls "$corpus" | wc -l) corpus inputs"
    passed=$((passed + 1))
  else
    echo "$target: REPLAY FAILED"
    grep -E -A25 'PROPERTY VIOLATED|ERROR: |runtime error|deadly signal' \
      "$out/$target.replay.log" | head -n 40
    failed=$((failed + 1))
  fi
  work=$out/work/$target
  rm -rf "$work"
  mkdir -p "$work"
  cp "$corpus"/* "$work"/
  if "$out/$target" -max_total_time="$seconds" -max_len=1024 -timeout=10 \
       -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$out/artifacts/$target-" "$work" \
       >"$out/$target.fuzz.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.fuzz.log")
    echo "$target: fuzzed ${seconds} s, ${runs:-?} inputs, no finding"
    passed=$((passed + 1))
  else
    echo "$target: FINDING"
    grep -E -A25 'PROPERTY VIOLATED|ERROR: |runtime error|deadly signal' \
      "$out/$target.fuzz.log" | head -n 40
    grep -E '^Test unit written to|artifact' "$out/$target.fuzz.log" | tail -n 2
    echo "replay with: $out/$target <artifact>"
    failed=$((failed + 1))
  fi
done
record "libFuzzer" "$passed" "$failed"
echo "== libFuzzer: $(($(now) - start)) s"
[ "$failed" -eq 0 ]
