#!/usr/bin/env bash
# Side-by-side timings of tovrin-frame-helper against the tools a user would reach for:
#   frames  : 10 exact times in a 60 s 1080p H.264 clip with B-frames, against ten
#             `ffmpeg -ss T -i F -frames:v 1` runs and against one ffmpeg pass that selects the ten
#             frames (the better of the two is the target)
#   start-up: --check, fonts, text-bounds, compare and sheet on small inputs, against `fc-list`
#             (target: at most twice fc-list's time)
#   compare : two 4K PNGs vs ImageMagick `compare -metric AE`
# Usage: bench/frame/run.sh BUILD_DIR [REPEATS]. Media are generated into BUILD_DIR/bench-frame.
# BASELINE=/path/to/an/older/tovrin-frame-helper adds that build to the frames and start-up rows.
set -euo pipefail
build=$(cd "$1" && pwd)
repeats=${2:-5}
tool=$build/apps/tovrin-frame-helper/tovrin-frame-helper
baseline=${BASELINE:-}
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
if [ ! -f small-a.png ]; then
  ff -f lavfi -i "testsrc2=s=320x180" -frames:v 1 small-a.png
  ff -f lavfi -i "testsrc2=s=320x180" -vf hflip -frames:v 1 small-b.png
fi

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# Seconds per run of a command, from a loop of N runs (the loop's own cost is shared by all rows).
per_run() {
  local n=$1; shift
  local t0 t1
  t0=$(now)
  for _ in $(seq "$n"); do "$@" > /dev/null 2>&1 || true; done
  t1=$(now)
  echo "scale=6; ($t1 - $t0) / $n" | bc
}

# Frame number in the strip, read from a PNG through ffmpeg's gray conversion.
stamp() {
  ffmpeg -v error -i "$1" -vf "crop=440:40:0:0" -f rawvideo -pix_fmt gray - |
    od -An -v -tu1 -w440 | sed -n 20p |
    awk '{n=0; for (i=0;i<11;i++) if ($(i*40+21) > 128) n += 2^i; print n}'
}

times=(3.0 9.04 14.4 21.2 27.6 33.32 39.0 45.48 51.2 57.96)
list=$(IFS=,; echo "${times[*]}")
select=""
for t in "${times[@]}"; do select+="${select:++}eq(n\\,$(echo "$t * 25 / 1" | bc))"; done

ours=(); base=(); tenff=(); onepass=()
for r in $(seq "$repeats"); do
  rm -rf ours basedir ff one; mkdir -p ff one
  t0=$(now)
  "$tool" frames --path hd60.mp4 --out-dir ours --times "$list" --mode exact --max-width 1920 > ours.json
  t1=$(now)
  i=0
  for t in "${times[@]}"; do
    i=$((i + 1))
    ffmpeg -nostdin -loglevel error -y -ss "$t" -i hd60.mp4 -frames:v 1 "ff/$i.png"
  done
  t2=$(now)
  ffmpeg -nostdin -loglevel error -y -i hd60.mp4 -vf "select=$select" -fps_mode passthrough one/%d.png
  t3=$(now)
  ours+=("$(echo "$t1 - $t0" | bc)"); tenff+=("$(echo "$t2 - $t1" | bc)"); onepass+=("$(echo "$t3 - $t2" | bc)")
  if [ -n "$baseline" ]; then
    t4=$(now)
    "$baseline" frames --path hd60.mp4 --out-dir basedir --times "$list" --mode exact --max-width 1920 > /dev/null
    t5=$(now)
    base+=("$(echo "$t5 - $t4" | bc)")
  fi
done
same=yes
for i in $(seq 10); do
  a=$(stamp "ours/$(printf 'frame-%03d.png' "$i")")
  b=$(stamp "ff/$i.png")
  c=$(stamp "one/$i.png")
  expected=$(echo "${times[$((i - 1))]} * 25 / 1" | bc)
  if [ "$a" != "$b" ] || [ "$a" != "$c" ] || [ "$a" != "$expected" ]; then
    same=no; echo "frame $i: ours $a, ffmpeg $b, one pass $c, expected $expected"
  fi
done
o=$(printf '%s\n' "${ours[@]}" | median); f=$(printf '%s\n' "${tenff[@]}" | median)
p=$(printf '%s\n' "${onepass[@]}" | median)
best=$(echo "if ($f < $p) $f else $p" | bc)
echo "frames: tovrin ${o}s, ffmpeg x10 ${f}s, ffmpeg one pass ${p}s, ratio to the better $(echo "scale=3; $o / $best" | bc), same frames: $same"
echo "frames: PNG bytes tovrin $(cat ours/*.png | wc -c), ffmpeg $(cat ff/*.png | wc -c)"
if [ -n "$baseline" ]; then
  b=$(printf '%s\n' "${base[@]}" | median)
  echo "frames: baseline build ${b}s, this build ${o}s"
fi

# Start-up: rounds of 10 runs each, every command measured right after fc-list; the median of
# the per-round ratios.
spec='[{"font":"DejaVuSans","size":20,"lines":["Hello"],"alignment":"left"}]'
us=$(printf '\x1f')
command_of() {  # TOOL NAME: runs the start-up case NAME with TOOL
  case $2 in
    --check) "$1" --check ;;
    fonts) "$1" fonts ;;
    text-bounds) "$1" text-bounds --spec "$spec" ;;
    compare) "$1" compare --a small-a.png --b small-b.png ;;
    sheet) "$1" sheet --files small-a.png,small-b.png --labels "a${us}b" --out sheet.jpg ;;
  esac
}
for name in --check fonts text-bounds compare sheet; do
  ratios=(); mine=(); fcs=(); olds=()
  for r in $(seq "$repeats"); do
    fc=$(per_run 10 fc-list)
    t=$(per_run 10 command_of "$tool" "$name")
    fcs+=("$fc"); mine+=("$t"); ratios+=("$(echo "scale=3; $t / $fc" | bc)")
    if [ -n "$baseline" ]; then olds+=("$(per_run 10 command_of "$baseline" "$name")"); fi
  done
  line="start-up $name: tovrin $(printf '%s\n' "${mine[@]}" | median)s, fc-list $(printf '%s\n' "${fcs[@]}" | median)s, ratio $(printf '%s\n' "${ratios[@]}" | median)"
  if [ -n "$baseline" ]; then line+=", baseline build $(printf '%s\n' "${olds[@]}" | median)s"; fi
  echo "$line"
done
echo "shared libraries: executable $(ldd "$tool" | wc -l), of them FFmpeg's $(ldd "$tool" | grep -c 'libav' || true);" \
     "loaded by frames $(LD_DEBUG=libs "$tool" frames --path hd60.mp4 --out-dir ours --times 1 2>&1 >/dev/null | grep -c 'calling init')"

ours=(); theirs=()
for r in $(seq "$repeats"); do
  t0=$(now); "$tool" compare --a a4k.png --b b4k.png > cmp.json; t1=$(now)
  compare -metric AE a4k.png b4k.png null: 2> ae.txt || true; t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc)"); theirs+=("$(echo "$t2 - $t1" | bc)")
done
o=$(printf '%s\n' "${ours[@]}" | median); f=$(printf '%s\n' "${theirs[@]}" | median)
echo "compare: tovrin ${o}s ($(grep -o '"differingPixels" : [0-9]*' cmp.json)), ImageMagick ${f}s (AE $(cat ae.txt)), speed-up $(echo "scale=2; $f / $o" | bc)x"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
