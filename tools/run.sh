#!/usr/bin/env bash
# The main job: builds the programs it runs (not the tests), then runs netrelay in sample/
# in this terminal. netrelay starts host mode on the sample's pipe and is its caller (see
# README). tools/test.sh builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
TELMOX_BUILD_TARGETS="telmox netrelay xferview vdmlink" tools/build.sh
exec tools/demo.sh "$@"
