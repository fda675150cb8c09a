#!/usr/bin/env bash
# `seed --person` on a 1080p frame with three people against an ffmpeg grab of the same frame.
# Usage: bench/personseed/three-people.sh [BUILD_DIR] [ROUNDS]
# The clip: OpenCV's walkers clip (the fixture person-vtest.avi) from 39 s to 41 s, scaled to
# 1920 wide and cut to 1080 rows, H.264; at 40 s three people walk across it (170 to 280 px
# tall). The rounds alternate the two commands; each prints its wall and CPU time (user +
# system) and peak memory, and the medians, their ratio and the seed's largest peak come last.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/personseed/against-grab.sh"
make_clip three.mp4 -ss 39 -t 2 -i "$source" -vf "scale=1920:1440,crop=1920:1080:0:180,format=yuv420p"
compare three.mp4
