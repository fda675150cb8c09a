#!/usr/bin/env bash
# Decoding a 10-minute Ogg Vorbis file through the media layer (decode_bench: the audio tool's
# reader, to interleaved 32-bit floats on the timeline) against ffmpeg decoding the same file to
# the null muxer, in one run.
#   bench/decode/run.sh BUILD_DIR [RUNS]
# Uses the fixture BUILD_DIR/fixtures/timeline/speech-long.ogg (tests/fixtures/make-all) and
# prints the median wall and user seconds of RUNS (default 7) alternating runs and the ratio.
# Also checks that the decode equals ffmpeg's pcm_f32le decode sample for sample.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-7}
ours=$build/bench/decode/decode_bench
file=$build/fixtures/timeline/speech-long.ogg
[ -f "$file" ] || { echo "missing $file: run tests/fixtures/make-all $build" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

timed() { /usr/bin/time -f "%e %U" -o "$tmp/t" "$@" > /dev/null 2>&1; cat "$tmp/t"; }
: > "$tmp/a"; : > "$tmp/b"
for _ in $(seq "$runs"); do
  timed "$ours" "$file" >> "$tmp/a"
  timed ffmpeg -nostdin -v error -i "$file" -map 0:a -f null - >> "$tmp/b"
done
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
aw=$(cut -d' ' -f1 "$tmp/a" | median); au=$(cut -d' ' -f2 "$tmp/a" | median)
bw=$(cut -d' ' -f1 "$tmp/b" | median); bu=$(cut -d' ' -f2 "$tmp/b" | median)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "decode_bench      wall ${aw}s user ${au}s"
echo "ffmpeg -f null    wall ${bw}s user ${bu}s"
awk -v a="$aw" -v b="$bw" 'BEGIN { printf "ratio (wall)      %.2f\n", a / b }'

# Sample for sample against ffmpeg's float decode.
"$ours" "$file" "$tmp/ours.f32" > /dev/null
ffmpeg -nostdin -v error -i "$file" -map 0:a -c:a pcm_f32le -f f32le "$tmp/ref.f32"
if cmp -s "$tmp/ours.f32" "$tmp/ref.f32"; then echo "samples: identical to ffmpeg ($(stat -c %s "$tmp/ref.f32") bytes)"
else echo "samples: DIFFER from ffmpeg"; fi
