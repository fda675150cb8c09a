#!/usr/bin/env bash
# `seed --person` on a 4K frame with many small people against an ffmpeg grab of the same frame.
# Usage: bench/personseed/many-people.sh [BUILD_DIR] [ROUNDS]
# The clip: OpenCV's walkers clip (the fixture person-vtest.avi) from 24 s to 26 s, 5 x 4 copies
# side by side (3840 x 2304) cut to 2160 rows, H.264; at 25 s it shows about 130 walkers 60 to
# 110 px tall. The rounds alternate the two commands; each prints its wall and CPU time (user +
# system), and the medians and their ratio come last.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
tool=$build/apps/tovrin-mask-helper/tovrin-mask-helper
source=$build/fixtures/person-vtest.avi
[ -x "$tool" ] || { echo "build the mask tool first ($tool)" >&2; exit 1; }
[ -f "$source" ] || { echo "make the fixtures first (tests/fixtures/make-all $build)" >&2; exit 1; }
work=$build/bench-personseed
mkdir -p "$work"
cd "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
[ -f many.mp4 ] || ff -ss 24 -t 2 -i "$source" -filter_complex \
  "[0]split=5[a][b][c][d][e];[a][b][c][d][e]hstack=5,split=4[r1][r2][r3][r4];[r1][r2][r3][r4]vstack=4,crop=3840:2160:0:0,format=yuv420p" \
  -c:v libx264 -preset veryfast -crf 18 -an many.mp4

run() {  # label, command...: one timed run, "label wall cpu" appended to times-many.txt
  local label=$1; shift
  /usr/bin/time -f "%e %U %S" -o one-many.txt "$@" >/dev/null
  read -r wall user sys < one-many.txt
  echo "$label $wall $(echo "$user + $sys" | bc)" | tee -a times-many.txt
}
: > times-many.txt
for _ in $(seq "$rounds"); do
  run ffmpeg ffmpeg -nostdin -loglevel error -y -ss 1 -i many.mp4 -frames:v 1 grab.png
  run seed "$tool" seed --input many.mp4 --time 1 --output seed.png --person --models "$work/no-models"
done
median() { awk -v l="$1" -v c="$2" '$1 == l { print $c }' times-many.txt | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
fw=$(median ffmpeg 2); fc=$(median ffmpeg 3); sw=$(median seed 2); sc=$(median seed 3)
echo "median wall: ffmpeg $fw s, seed --person $sw s, ratio $(echo "scale=2; $sw / $fw" | bc)"
echo "median CPU:  ffmpeg $fc s, seed --person $sc s, ratio $(echo "scale=2; $sc / $fc" | bc)"
# Each round's seed against the grab just before it, so that a machine whose speed drifts
# between rounds moves both alike.
pairs=$(awk '$1 == "ffmpeg" { f = $2 } $1 == "seed" && f > 0 { print $2 / f }' times-many.txt | sort -g |
  awk '{ v[NR] = $1 } END { printf "%.2f (rounds %.2f to %.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }')
echo "median of the rounds' wall ratios: $pairs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
