#!/usr/bin/env bash
# `seed --person` on a 4K frame with many small people against an ffmpeg grab of the same frame.
# Usage: bench/personseed/many-people.sh [BUILD_DIR] [ROUNDS]
# The clip: OpenCV's walkers clip (the fixture person-vtest.avi) from 24 s to 26 s, 5 x 4 copies
# side by side (3840 x 2304) cut to 2160 rows, H.264; at 25 s it shows about 140 walkers 60 to
# 110 px tall. The rounds alternate the two commands; each prints its wall and CPU time (user +
# system) and peak memory, and the medians, their ratio and the seed's largest peak come last.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/personseed/against-grab.sh"
make_clip many.mp4 -ss 24 -t 2 -i "$source" -filter_complex \
  "[0]split=5[a][b][c][d][e];[a][b][c][d][e]hstack=5,split=4[r1][r2][r3][r4];[r1][r2][r3][r4]vstack=4,crop=3840:2160:0:0,format=yuv420p"
compare many.mp4
