#!/usr/bin/env bash
# Demonstration of the main job: host mode answers on the pipe of sample/TELMOX.CFG and
# netrelay, run in this terminal, is the caller. Log on as "demo" with the password
# "telmox"; "exit" in the shell ends the call. Host mode is stopped when the call ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$root/${TELMOX_BUILD_DIR:-build}"
if [[ ! -x "$build/telmox" || ! -x "$build/netrelay" ]]; then
  tools/build.sh
  build="$root/build"
fi

# A pipe folder of this run only, so that the host mode started here is the one we reach
# and the one we stop afterwards.
pipes="$(mktemp -d /tmp/telmox-demo-XXXXXX)"
export TELMOX_PIPE_DIR="$pipes"
# The sample has no NETRELAY user, so netrelay does not identify itself and the caller
# logs on at once. Short pauses keep the demonstration quick (the designed pause is 5 s).
export TELMOX_HOST_WAITS="${TELMOX_HOST_WAITS:-10}"
export PATH="$build:$PATH"

stop_host() {
  # Host mode started by netrelay for this run: the processes carrying our pipe folder.
  for p in /proc/[0-9]*; do
    [[ "$(cat "$p/comm" 2>/dev/null)" == telmox && -r "$p/environ" ]] || continue
    if tr '\0' '\n' < "$p/environ" 2>/dev/null | grep -qx "TELMOX_PIPE_DIR=$pipes"; then
      kill -TERM "${p#/proc/}" 2>/dev/null || true
    fi
  done
  sleep 0.5
  rm -rf "$pipes"
}
trap stop_host EXIT

cd sample
echo "Host mode log: sample/TELMOX.LOG.  Log on as demo / telmox."
"$build/netrelay" || true
