#!/usr/bin/env bash
# Builds everything into ./build (programs at build/telmox, build/netrelay, build/vdmlink).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > /dev/null
cmake --build build -j"$(nproc)"
