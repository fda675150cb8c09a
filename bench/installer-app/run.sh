#!/usr/bin/env bash
# The installer's window: start to first painted window under Xvfb with openbox, beside the
# update prompt's, alternating; then every screen transition's paint per frame (offscreen).
#   bench/installer-app/run.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
numfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do [ -s "$numfile" ] && break; sleep 0.05; done
export DISPLAY=:$(tr -d '\n' < "$numfile"); rm -f "$numfile"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
paint=$build/bench/update-prompt/bench_first_paint
installer="$build/apps/tovrin-installer/Tovrin Installer.app/Contents/MacOS/tovrin-installer"
for _ in $(seq "$runs"); do
  "$paint" 1 "Tovrin Installer" "$installer" --preview welcome | sed -n 's/^run  1: /installer /p'
  "$paint" 1 "Tovrin Update" "$build/apps/tovrin-update-prompt/tovrin-update-prompt" --preview done | sed -n 's/^run  1: /prompt    /p'
done | sort -k1,1 -s | awk '{v[$1]=v[$1] " " $2} END {for (k in v) print k ":" v[k] " ms"}'
uptime
"$build/bench/installer-app/bench_installer_transitions" 5 2>/dev/null
