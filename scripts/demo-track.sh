#!/usr/bin/env bash
# Demo of the mask tool's seed and track commands on a generated clip.
# Usage: scripts/demo-track.sh BUILD_DIR WORK_DIR
#
# The real EdgeTAM models are not part of this system; the demo writes small STAND-IN models
# (tests/models/edgetam.py: they follow a colour, not an object) and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
mkdir -p "${2:?work folder}"
work=$(cd "$2" && pwd)
tool=$build/apps/tovrin-mask-helper/tovrin-mask-helper
export HOME=$work   # the tool's model cache stays inside the work folder

echo "== mask tool: seed and track, with STAND-IN EdgeTAM models (not the real ones)"
/usr/bin/python3 "$root/tests/models/edgetam.py" "$work/models" >/dev/null
models=$work/models/edgetam

clip=$work/square.mov
echo "Sample clip: 3 s, 320x180 at 30 fps, a red square moving right, in $clip"
ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=320x180:r=30:d=3 -f lavfi -i color=c=red:s=40x40:r=30:d=3 \
  -filter_complex "[0][1]overlay=x='20+60*t':y=70:eval=frame,format=yuv420p" \
  -c:v libx264 -preset veryfast -crf 16 -bf 2 "$clip"

echo "== tovrin-mask-helper seed (a box around the square at 0.5 s)"
"$tool" seed --input "$clip" --time 0.5 --box 0.1,0.3,0.3,0.4 --output "$work/seed.png" \
  --models "$models" --preview "$work/seed-preview.jpg"

echo "== tovrin-mask-helper track (2 s from 0.5 s; progress lines go to standard error)"
"$tool" track --input "$clip" --start 0.5 --duration 2 --seed "$work/seed.png" --models "$models" \
  --output "$work/matte.mov" --preview "$work/track-preview.jpg" --preview-count 8

echo "== the matte movie"
ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,pix_fmt,has_b_frames,nb_frames,time_base \
  -of default=nw=1 "$work/matte.mov"
echo "Files: $work/seed.png, $work/matte.mov, $work/seed-preview.jpg, $work/track-preview.jpg"
echo "(Masks above come from STAND-IN models; real EdgeTAM models go in a --models folder of the same layout.)"
