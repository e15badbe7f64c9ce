#!/usr/bin/env bash
# Builds into ./build: everything, or only the targets named in TELMOX_BUILD_TARGETS
# (blank separated, for example "telmox netrelay"). The programs land at build/telmox,
# build/netrelay, build/vdmlink and build/xferview. Arguments go to the CMake
# configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > /dev/null
targets=()
for t in ${TELMOX_BUILD_TARGETS:-}; do
  targets+=(--target "$t")
done
cmake --build build -j"$(nproc)" "${targets[@]}"
