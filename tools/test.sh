#!/usr/bin/env bash
# Builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
cd build
ctest -j2 --output-on-failure --timeout 600
