#!/usr/bin/env bash
# Speed and memory of the track pipeline without model inference, against the ffmpeg command
# that does the same decode and grey H.264 encode over the same range.
# Usage: bench/masktrack/run.sh [BUILD_DIR]   (builds masktrack_bench first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target masktrack_bench -j4 >/dev/null
bench=$build/bench/masktrack/masktrack_bench
work=$build/bench-masktrack
mkdir -p "$work"
cd "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# A 1080p clip with motion and detail (12 s), and a 640x360 one of 40 s for the memory test.
if [ ! -f hd.mp4 ]; then
  ff -f lavfi -i "testsrc2=s=1920x1080:r=30:d=12" -f lavfi -i "color=c=red:s=320x320:r=30:d=12" \
    -filter_complex "[0][1]overlay=x='200+100*t':y=380:eval=frame,format=yuv420p" -c:v libx264 -preset veryfast -crf 20 hd.mp4
fi
if [ ! -f long.mp4 ]; then
  ff -f lavfi -i "testsrc2=s=640x360:r=30:d=40" -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p long.mp4
fi
[ -f seed-hd.png ] || ff -f lavfi -i color=black:s=1920x1080 -vf "drawbox=x=300:y=380:w=320:h=320:color=white:t=fill,format=gray" -frames:v 1 seed-hd.png
[ -f seed-sd.png ] || ff -f lavfi -i color=black:s=640x360 -vf "drawbox=x=200:y=100:w=200:h=150:color=white:t=fill,format=gray" -frames:v 1 seed-sd.png

timed() {  # prints "wall_seconds max_rss_kib"
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null
  cat time.txt
}

echo "== speed: 10 s of 1080p from 1 s (300 frames), best of 3"
best_ref=999999; best_ours=999999
for i in 1 2 3; do
  r=$(timed ffmpeg -nostdin -loglevel error -y -ss 1 -t 10 -i hd.mp4 -vf format=gray -c:v libx264 -b:v 2M ref.mov | cut -d' ' -f1)
  o=$(timed "$bench" hd.mp4 ours.mov seed-hd.png 1 10 | cut -d' ' -f1)
  best_ref=$(echo "$r $best_ref" | awk '{print ($1<$2)?$1:$2}')
  best_ours=$(echo "$o $best_ours" | awk '{print ($1<$2)?$1:$2}')
done
echo "ffmpeg decode + grey H.264 encode: ${best_ref} s"
echo "track pipeline without inference:  ${best_ours} s"
echo "ratio: $(echo "$best_ours $best_ref" | awk '{printf "%.2f", $1/$2}') (target <= 1.5)"
echo "frames: ref $(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 ref.mov), ours $(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 ours.mov)"
echo "matte bit rate: $(ffprobe -v error -show_entries format=bit_rate -of csv=p=0 ours.mov) b/s"

echo "== memory: peak RSS for 100 and 1000 frames (640x360)"
rss() { "$bench" long.mp4 mem.mov seed-sd.png 0 "$1" | sed -n 's/.*"peakRssBytes":\([0-9]*\).*/\1/p'; }
m100=$(rss 3.3333)
m1000=$(rss 33.3333)
echo "100 frames: $m100 bytes; 1000 frames: $m1000 bytes"
echo "growth: $(echo "$m1000 $m100" | awk '{printf "%.1f%%", ($1/$2-1)*100}') (target <= 10%)"
