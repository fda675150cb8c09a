#!/usr/bin/env bash
# Runs the breath benchmarks on one core and compares `envelope` with FFmpeg's own decode.
#   bench/breaths/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/make-inputs.sh" "$build"
in=$build/bench-breaths
tool=$build/apps/tovrin-audio-helper/tovrin-audio-helper

echo "== breath road, one core (bench_breaths)"
taskset -c 0 "$build/bench/breaths/bench_breaths" --benchmark_min_time=1 --benchmark_counters_tabular=true

best() {  # best wall time of 3 runs of a command, in seconds
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" > /dev/null 2>&1; e=$(date +%s.%N)
    b=$(echo "$s $e ${b:-999}" | awk '{t=$2-$1; print (t<$3)?t:$3}')
  done
  echo "$b"
}
echo "== envelope over 10 minutes vs ffmpeg -f null (best of 3, one core)"
for f in long-16k.wav long-48k.wav long-48k.m4a; do
  env=$(best taskset -c 0 "$tool" envelope --path "$in/$f" --start-seconds 0 --end-seconds 600)
  ff=$(best taskset -c 0 ffmpeg -nostdin -v error -threads 1 -i "$in/$f" -f null -)
  echo "$f envelope ${env}s ffmpeg ${ff}s ratio $(echo "$env $ff" | awk '{printf "%.2f", $1/$2}')"
done
