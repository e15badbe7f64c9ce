#!/usr/bin/env bash
# Builds what is missing and runs the main job (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
exec build/telmox "$@"
