#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer and UBSan (build-asan) and under
# ThreadSanitizer (build-tsan), then builds the fuzz targets with clang-14 and libFuzzer
# (build-fuzz) and runs each for FUZZ_SECONDS (default 60) from a copy of its seed corpus.
# Exits non-zero on a failed test, on any sanitizer report (also from programs the tests
# start) and on anything a fuzz target finds.
#
#   tools/sanitize.sh [asan] [tsan] [fuzz]     # the stages to run; all three by default
#
# ASAN_DIR, TSAN_DIR and FUZZ_DIR name other build folders.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
ASAN_DIR=${ASAN_DIR:-build-asan}
TSAN_DIR=${TSAN_DIR:-build-tsan}
FUZZ_DIR=${FUZZ_DIR:-build-fuzz}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan fuzz)
failed=()

# Reports go to files as well, so those of programs the tests start are not lost.
sanitizer_options() {
  local reports=$1
  export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
}

# Builds into dir with the given CMake options and runs every test there.
test_suite() {
  local name=$1 dir=$2
  shift 2
  echo "== $name: building in $dir"
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir/configure.log" 2>&1 ||
     ! cmake --build "$dir" -j"$(nproc)"; then
    [ -s "$dir/configure.log" ] && tail -n 20 "$dir/configure.log"
    failed+=("$name: build")
    return
  fi
  local reports
  reports="$(cd "$dir" && pwd)/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  echo "== $name: running the tests"
  (sanitizer_options "$reports" && cd "$dir" && ctest -j2 --output-on-failure --timeout 600) ||
    failed+=("$name: tests")
  if [ -n "$(ls -A "$reports")" ]; then
    for f in "$reports"/*; do
      echo "-- $f"
      head -n 60 "$f"
    done
    failed+=("$name: sanitizer reports in $reports")
  fi
}

fuzz_stage() {
  echo "== fuzz: building in $FUZZ_DIR"
  if ! FUZZ_DIR="$FUZZ_DIR" fuzz/build.sh; then
    failed+=("fuzz: build (or no clang-14 with libFuzzer)")
    return
  fi
  export ASAN_OPTIONS="detect_leaks=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  for corpus in fuzz/corpus/*/; do
    local target
    target=$(basename "$corpus")
    local work="$FUZZ_DIR/sanitize/$target"
    rm -rf "$work"
    mkdir -p "$work"
    cp -r "$corpus" "$work/corpus"
    echo "== fuzz: $target for $FUZZ_SECONDS s"
    if "$FUZZ_DIR/fuzz/fuzz_$target" -max_total_time="$FUZZ_SECONDS" -timeout=30 \
         -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" > "$work/log" 2>&1; then
      grep -E "^Done|stat::number_of_executed_units" "$work/log" | tr '\n' ' '
      echo
    else
      tail -n 40 "$work/log"
      failed+=("fuzz: $target (see $work/log and the input saved in $work)")
    fi
  done
}

case " ${stages[*]} " in *" asan "*|*" tsan "*) tools/deps.sh || exit 1 ;; esac
for stage in "${stages[@]}"; do
  case $stage in
    asan) test_suite asan "$ASAN_DIR" -DTELMOX_ASAN=ON -DTELMOX_TSAN=OFF ;;
    tsan) test_suite tsan "$TSAN_DIR" -DTELMOX_TSAN=ON -DTELMOX_ASAN=OFF ;;
    fuzz) fuzz_stage ;;
    *) echo "unknown stage: $stage (asan, tsan or fuzz)" >&2; exit 2 ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== FAILED:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "== all passed: ${stages[*]}"
