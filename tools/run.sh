#!/usr/bin/env bash
# The main job: builds what is missing, then runs netrelay in sample/ in this terminal.
# netrelay starts host mode on the sample's pipe and is its caller (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
exec tools/demo.sh "$@"
