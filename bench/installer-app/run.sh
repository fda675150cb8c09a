#!/usr/bin/env bash
# The installer's window: start to first painted window under Xvfb with openbox, beside the
# update prompt's, alternating; then every screen transition's paint per frame (offscreen).
#   bench/installer-app/run.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
. "$(dirname "$0")/../../scripts/private-x.sh"
start_private_x || { echo "Xvfb did not start" >&2; exit 1; }
paint=$build/bench/update-prompt/bench_first_paint
installer="$build/apps/tovrin-installer/Tovrin Installer.app/Contents/MacOS/tovrin-installer"
for _ in $(seq "$runs"); do
  "$paint" 1 "Tovrin Installer" "$installer" --preview welcome | sed -n 's/^run  1: /installer /p'
  "$paint" 1 "Tovrin Update" "$build/apps/tovrin-update-prompt/tovrin-update-prompt" --preview done | sed -n 's/^run  1: /prompt    /p'
done | sort -k1,1 -s | awk '{v[$1]=v[$1] " " $2} END {for (k in v) print k ":" v[k] " ms"}'
uptime
"$build/bench/installer-app/bench_installer_transitions" 5 2>/dev/null
