#!/usr/bin/env bash
# Side-by-side timings of tovrin-frame-helper against the tools a user would reach for:
#   frames  : 10 exact times in a 60 s 1080p H.264 clip with B-frames vs ten `ffmpeg -ss T -i F -frames:v 1`
#   compare : two 4K PNGs vs ImageMagick `compare -metric AE`
#   fonts   : `fonts` vs `fc-list`
# Usage: bench/frame/run.sh BUILD_DIR [REPEATS]. Media are generated into BUILD_DIR/bench-frame.
set -euo pipefail
build=$(cd "$1" && pwd)
repeats=${2:-5}
tool=$build/apps/tovrin-frame-helper/tovrin-frame-helper
work=$build/bench-frame
mkdir -p "$work"
cd "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# A 60 s 1080p clip: testsrc2 with the frame number in eleven 40-px cells of a strip at the top.
if [ ! -f hd60.mp4 ]; then
  ff -f lavfi -i "testsrc2=s=1920x1080:r=25:d=60" \
     -f lavfi -i "color=c=black:s=440x40:r=25:d=60,format=yuv420p,geq=lum=if(bitand(N\,pow(2\,floor(X/40)))\,235\,16):cb=128:cr=128" \
     -filter_complex "[0][1]overlay=0:0:shortest=1,format=yuv420p" \
     -c:v libx264 -preset veryfast -bf 3 -x264-params b-adapt=0 -crf 23 hd60.mp4
fi
if [ ! -f a4k.png ]; then
  ff -f lavfi -i "testsrc2=s=3840x2160" -frames:v 1 a4k.png
  ff -i a4k.png -vf "drawbox=x=100:y=100:w=300:h=200:c=red:t=fill" b4k.png
fi

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Frame number in the strip, read from a PNG through ffmpeg's gray conversion.
stamp() {
  local w
  w=$(ffprobe -v error -show_entries stream=width -of csv=p=0 "$1")
  ffmpeg -v error -i "$1" -vf "crop=440:40:0:0" -f rawvideo -pix_fmt gray - |
    od -An -v -tu1 -w440 | sed -n 20p |
    awk '{n=0; for (i=0;i<11;i++) if ($(i*40+21) > 128) n += 2^i; print n}'
}

times=(3.0 9.04 14.4 21.2 27.6 33.32 39.0 45.48 51.2 57.96)
list=$(IFS=,; echo "${times[*]}")

ours=(); theirs=()
for r in $(seq "$repeats"); do
  rm -rf ours ff; mkdir -p ff
  t0=$(now)
  "$tool" frames --path hd60.mp4 --out-dir ours --times "$list" --mode exact --max-width 1920 > ours.json
  t1=$(now)
  i=0
  for t in "${times[@]}"; do
    i=$((i + 1))
    ffmpeg -nostdin -loglevel error -y -ss "$t" -i hd60.mp4 -frames:v 1 "ff/$i.png"
  done
  t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc)")
  theirs+=("$(echo "$t2 - $t1" | bc)")
done
same=yes
for i in $(seq 10); do
  a=$(stamp "ours/$(printf 'frame-%03d.png' "$i")")
  b=$(stamp "ff/$i.png")
  expected=$(echo "${times[$((i - 1))]} * 25 / 1" | bc)
  if [ "$a" != "$b" ] || [ "$a" != "$expected" ]; then same=no; echo "frame $i: ours $a, ffmpeg $b, expected $expected"; fi
done
o=$(printf '%s\n' "${ours[@]}" | median); f=$(printf '%s\n' "${theirs[@]}" | median)
echo "frames: tovrin ${o}s, ffmpeg x10 ${f}s, ratio $(echo "scale=3; $o / $f" | bc), same frames: $same"

ours=(); theirs=()
for r in $(seq "$repeats"); do
  t0=$(now); "$tool" compare --a a4k.png --b b4k.png > cmp.json; t1=$(now)
  compare -metric AE a4k.png b4k.png null: 2> ae.txt || true; t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc)"); theirs+=("$(echo "$t2 - $t1" | bc)")
done
o=$(printf '%s\n' "${ours[@]}" | median); f=$(printf '%s\n' "${theirs[@]}" | median)
echo "compare: tovrin ${o}s ($(grep -o '"differingPixels" : [0-9]*' cmp.json)), ImageMagick ${f}s (AE $(cat ae.txt)), speed-up $(echo "scale=2; $f / $o" | bc)x"

ours=(); theirs=()
for r in $(seq $((repeats * 4))); do
  t0=$(now); "$tool" fonts > /dev/null; t1=$(now); fc-list > /dev/null; t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc)"); theirs+=("$(echo "$t2 - $t1" | bc)")
done
o=$(printf '%s\n' "${ours[@]}" | median); f=$(printf '%s\n' "${theirs[@]}" | median)
echo "fonts: tovrin ${o}s, fc-list ${f}s, ratio $(echo "scale=2; $o / $f" | bc)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
