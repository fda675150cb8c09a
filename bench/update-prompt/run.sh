#!/usr/bin/env bash
# The update prompt's start-up under Xvfb with openbox, and the daemon client's 1000 calls.
#   bench/update-prompt/run.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
. "$(dirname "$0")/../../scripts/private-x.sh"
start_private_x || { echo "Xvfb did not start" >&2; exit 1; }
# Alternating: the prompt, then the smallest Qt window as the floor, `runs` times each.
for _ in $(seq "$runs"); do
  "$build/bench/update-prompt/bench_first_paint" 1 "Tovrin Update" "$build/apps/tovrin-update-prompt/tovrin-update-prompt" --preview done | sed -n 's/^run  1: /prompt   /p'
  "$build/bench/update-prompt/bench_first_paint" 1 "Tovrin Update" "$build/bench/update-prompt/bench_baseline_window" | sed -n 's/^run  1: /baseline /p'
done | sort -k1,1 -s | awk '{v[$1]=v[$1] " " $2} END {for (k in v) print k ":" v[k] " ms"}'
uptime
"$build/bench/daemon-client/bench_daemon_calls" "$build/tests/standins/daemon/tovrin-standin-daemon" 1000
