#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs (clang-14, AddressSanitizer, UBSan) into
# FUZZ_DIR (default build-fuzz), for tools/sanitize.sh and tools/fuzz.sh. clang-14 and
# its fuzzer run-time are installed when missing and this runs as root; otherwise their
# absence is reported and the exit code is non-zero.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
FUZZ_DIR=${FUZZ_DIR:-build-fuzz}

# Whether clang-14 can link a fuzz target with both sanitizers.
have_libfuzzer() {
  command -v clang++-14 > /dev/null 2>&1 || return 1
  local probe rc
  probe=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' > "$probe/p.cpp"
  clang++-14 -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" > /dev/null 2>&1
  rc=$?
  rm -rf "$probe"
  return $rc
}

if ! have_libfuzzer; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: clang-14 libclang-rt-14-dev"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev
  fi
  if ! have_libfuzzer; then
    echo "clang-14 with libFuzzer is missing: apt-get install clang-14 libclang-rt-14-dev" >&2
    exit 1
  fi
fi

tools/deps.sh || exit 1
mkdir -p "$FUZZ_DIR"
if ! CC=clang-14 CXX=clang++-14 cmake -S . -B "$FUZZ_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DTELMOX_FUZZ=ON > "$FUZZ_DIR/configure.log" 2>&1; then
  cat "$FUZZ_DIR/configure.log" >&2
  exit 1
fi
cmake --build "$FUZZ_DIR" -j"$(nproc)" --target fuzz_targets
