#!/usr/bin/env bash
# The long fuzzing campaign: runs the fuzz targets (all, or those named) one after
# another, each until 10,000,000 executions or 30 minutes, whichever comes first, at
# the lowest priority, and appends one line per target to fuzz/FIGURES.md (target,
# executions, seconds, executions per second, result, date).
#
#   tools/fuzz.sh [target...]        # e.g. tools/fuzz.sh receiver relay_keys
#
# The targets are built first (fuzz/build.sh, into build-fuzz). Each target's corpus grows
# in build-fuzz/campaign/<target>/corpus from one campaign to the next (its seeds are
# read from fuzz/corpus/<target>/ every time); its log and any input that broke it are
# kept beside it. Exits non-zero when a target found something or could not run.
# FUZZ_RUNS, FUZZ_MAX_SECONDS and FUZZ_FIGURES change the limits and the figures file.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

RUNS=${FUZZ_RUNS:-10000000}
MAX_SECONDS=${FUZZ_MAX_SECONDS:-1800}
FIGURES=${FUZZ_FIGURES:-fuzz/FIGURES.md}
FUZZ_DIR=${FUZZ_DIR:-build-fuzz}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi
for t in "${targets[@]}"; do
  if [ ! -d "fuzz/corpus/$t" ]; then
    echo "no fuzz target $t; the targets are the folders of fuzz/corpus/" >&2
    exit 2
  fi
done

FUZZ_DIR="$FUZZ_DIR" fuzz/build.sh || exit 1

# What a finished run's log says about how it ended.
result_of() {
  local rc=$1 log=$2 kind artifact
  if [ "$rc" -eq 0 ]; then
    echo ok
    return
  fi
  kind=$(grep -oE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [a-z-]+|runtime error|property broken" \
           "$log" | head -n 1)
  artifact=$(grep -oE "Test unit written to [^ ]+" "$log" | tail -n 1 | sed 's/Test unit written to //')
  echo "${kind:-exit $rc}${artifact:+: $artifact}"
}

status=0
for t in "${targets[@]}"; do
  work="$FUZZ_DIR/campaign/$t"
  mkdir -p "$work/corpus"
  echo "== $t: up to $RUNS executions or $MAX_SECONDS s"
  start=$(date +%s)
  export ASAN_OPTIONS="detect_leaks=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  nice -n 19 "$FUZZ_DIR/fuzz/fuzz_$t" -runs="$RUNS" -max_total_time="$MAX_SECONDS" -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "fuzz/corpus/$t" \
    > "$work/log" 2>&1
  rc=$?
  seconds=$(( $(date +%s) - start ))
  [ "$seconds" -gt 0 ] || seconds=1
  execs=$(grep -oE "stat::number_of_executed_units: *[0-9]+" "$work/log" | grep -oE "[0-9]+$")
  [ -n "$execs" ] || execs=$(grep -oE "^#[0-9]+" "$work/log" | tail -n 1 | tr -d '#')
  execs=${execs:-0}
  result=$(result_of "$rc" "$work/log")
  [ "$rc" -eq 0 ] || status=1
  line="| $t | $execs | $seconds | $(( execs / seconds )) | $result | $(date -u '+%Y-%m-%d %H:%M UTC') |"
  echo "$line"
  echo "$line" >> "$FIGURES"
done
exit $status
