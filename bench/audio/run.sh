#!/usr/bin/env bash
# Audio tool benchmarks against the ffmpeg command, in one run, with public tools only.
#   bench/audio/run.sh BUILD_DIR [RUNS]
# Makes its inputs under BUILD_DIR/bench-audio (once), then prints, for each comparison, the
# median over RUNS (default 5) alternating runs of wall seconds, user seconds and peak memory
# (/usr/bin/time), and the ratio tool/ffmpeg of the medians.
#   1. analyze --types spectrum on 10 min of 48 kHz stereo vs ffmpeg aspectralstats (16384, no
#      overlap), with ffmpeg's decode alone beside it;
#   2. peak memory of the spectrum on 6 and 60 minutes (flat: at most 10% more);
#   3. channel-extract of channel 2 of 10 min of 6 channels (24-bit WAV and AAC 5.1 in MP4) vs
#      ffmpeg pan=mono|c0=c1 to pcm_s24le, and the largest sample difference (at most 1 LSB);
#   4. BluesteinDFT at 19 200 beside FFTW's own plans (Google Benchmark, one core);
#   5. peak memory of envelope and spectrum on 10 and 60 minutes of stereo (WAV) and of 5.1
#      (WAV, and AAC in Matroska and in MP4), every channel different (flat: at most 10% more).
#      `run.sh BUILD_DIR RUNS 5` runs only this part.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS] [PART]}
runs=${2:-5}
part=${3:-all}
tool=$build/apps/tovrin-audio-helper/tovrin-audio-helper
in=$build/bench-audio
mkdir -p "$in"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

inputs_1_to_4() {
[ -f "$in/stereo-10m.wav" ] || ff -f lavfi -i "anoisesrc=r=48000:a=0.1:d=600:seed=10" \
  -af "pan=stereo|c0=c0|c1=0.5*c0" -c:a pcm_s16le "$in/stereo-10m.wav"
[ -f "$in/stereo-6m.wav" ] || ff -f lavfi -i "anoisesrc=r=48000:a=0.1:d=360:seed=6" \
  -af "pan=stereo|c0=c0|c1=0.5*c0" -c:a pcm_s16le "$in/stereo-6m.wav"
[ -f "$in/stereo-60m.wav" ] || ff -f lavfi -i "anoisesrc=r=48000:a=0.1:d=3600:seed=60" \
  -af "pan=stereo|c0=c0|c1=0.5*c0" -c:a pcm_s16le "$in/stereo-60m.wav"
[ -f "$in/six-10m.wav" ] || ff -f lavfi -i "anoisesrc=r=48000:a=0.2:d=600:seed=3" \
  -af "pan=5.1|c0=c0|c1=0.5*c0|c2=0.25*c0|c3=0.1*c0|c4=0.3*c0|c5=0.2*c0" -c:a pcm_s24le "$in/six-10m.wav"
[ -f "$in/six-10m.mp4" ] || ff -i "$in/six-10m.wav" -c:a aac -b:a 384k "$in/six-10m.mp4"
}
[ "$part" = all ] && inputs_1_to_4

# One timed run: prints "wall user maxKB".
timed() { /usr/bin/time -f "%e %U %M" -o "$in/.time" "$@" > /dev/null 2>&1; cat "$in/.time"; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# compare NAME -- TOOL-COMMAND -- FFMPEG-COMMAND
compare() {
  local name=$1; shift; shift
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done; shift
  b=("$@")
  : > "$in/.a"; : > "$in/.b"
  timed "${a[@]}" > /dev/null; timed "${b[@]}" > /dev/null   # warm-up
  for _ in $(seq "$runs"); do timed "${a[@]}" >> "$in/.a"; timed "${b[@]}" >> "$in/.b"; done
  local aw au am bw bu bm
  aw=$(cut -d' ' -f1 "$in/.a" | median); au=$(cut -d' ' -f2 "$in/.a" | median); am=$(cut -d' ' -f3 "$in/.a" | median)
  bw=$(cut -d' ' -f1 "$in/.b" | median); bu=$(cut -d' ' -f2 "$in/.b" | median); bm=$(cut -d' ' -f3 "$in/.b" | median)
  printf '%-34s tool wall %6.2fs user %6.2fs peak %7.1f MiB | ffmpeg wall %6.2fs user %6.2fs peak %7.1f MiB | wall ratio %.2f\n' \
    "$name" "$aw" "$au" "$(echo "$am/1024" | bc -l)" "$bw" "$bu" "$(echo "$bm/1024" | bc -l)" "$(echo "$aw/$bw" | bc -l)"
}

echo "== machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$part" = all ]; then
echo "== 1. spectrum, 10 min 48 kHz stereo"
compare "spectrum vs aspectralstats" -- "$tool" analyze --path "$in/stereo-10m.wav" --types spectrum -- \
  ffmpeg -nostdin -v error -i "$in/stereo-10m.wav" -af aspectralstats=win_size=16384:overlap=0 -f null -
compare "spectrum vs decode alone" -- "$tool" analyze --path "$in/stereo-10m.wav" --types spectrum -- \
  ffmpeg -nostdin -v error -i "$in/stereo-10m.wav" -f null -

echo "== 2. spectrum peak memory, 6 vs 60 minutes"
m6=$(for _ in 1 2 3; do timed "$tool" analyze --path "$in/stereo-6m.wav" --types spectrum | cut -d' ' -f3; done | median)
m60=$(for _ in 1 2 3; do timed "$tool" analyze --path "$in/stereo-60m.wav" --types spectrum | cut -d' ' -f3; done | median)
echo "6 min ${m6} KB, 60 min ${m60} KB, growth $(echo "($m60-$m6)*100/$m6" | bc -l | cut -c1-5)%"

# Compares the 24-bit samples of our WAV with ffmpeg's: count and largest difference in LSB.
compare_samples() {  # label
  /usr/bin/python3 - "$1" "$in/ours.wav" "$in/theirs.wav" <<'EOF'
import struct, sys
import numpy as np
def samples(p):
    d = open(p, 'rb').read(); i = d.index(b'data'); n = struct.unpack('<I', d[i + 4:i + 8])[0]
    x = np.frombuffer(d[i + 8:i + 8 + n], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
    v = x[:, 0] | (x[:, 1] << 8) | (x[:, 2] << 16); v[v >= 1 << 23] -= 1 << 24; return v
a, b = samples(sys.argv[2]), samples(sys.argv[3])
print(f"{sys.argv[1]} samples: {len(a)} vs {len(b)}, largest difference {int(np.abs(a - b).max()) if len(a) == len(b) else 'n/a'} LSB")
EOF
}

echo "== 3. channel-extract of channel 2 of 10 min of 6 channels"
compare "channel-extract WAV vs pan" -- "$tool" channel-extract --path "$in/six-10m.wav" --channel 2 --wav "$in/ours.wav" -- \
  ffmpeg -nostdin -v error -y -i "$in/six-10m.wav" -af "pan=mono|c0=c1" -c:a pcm_s24le "$in/theirs.wav"
compare_samples WAV
compare "channel-extract AAC 5.1 vs pan" -- "$tool" channel-extract --path "$in/six-10m.mp4" --channel 2 --wav "$in/ours.wav" -- \
  ffmpeg -nostdin -v error -y -i "$in/six-10m.mp4" -af "pan=mono|c0=c1" -c:a pcm_s24le "$in/theirs.wav"
compare_samples AAC

echo "== 4. BluesteinDFT (one core)"
taskset -c 1 "$build/bench/audio/bench_dft" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null \
  | grep -E "median|^Benchmark|^---"
fi

echo "== 5. envelope and spectrum peak memory, 10 vs 60 minutes"
# Independent noises per channel, so that no channel is a duplicate of another.
stereo_in() {  # seconds, output
  [ -f "$2" ] || ff -f lavfi -i "anoisesrc=r=48000:a=0.1:d=$1:seed=1" -f lavfi -i "anoisesrc=r=48000:a=0.05:c=pink:d=$1:seed=2" \
    -filter_complex "[0][1]amerge=inputs=2" -c:a pcm_s16le "$2"
}
six_in() {  # seconds, output, codec options...
  local d=$1 o=$2; shift 2
  [ -f "$o" ] || ff -f lavfi -i "anoisesrc=r=48000:a=0.1:d=$d:seed=1" -f lavfi -i "anoisesrc=r=48000:a=0.1:c=pink:d=$d:seed=2" \
    -f lavfi -i "anoisesrc=r=48000:a=0.05:d=$d:seed=3" -f lavfi -i "anoisesrc=r=48000:a=0.1:c=brown:d=$d:seed=4" \
    -f lavfi -i "anoisesrc=r=48000:a=0.02:d=$d:seed=5" -f lavfi -i "anoisesrc=r=48000:a=0.03:c=pink:d=$d:seed=6" \
    -filter_complex "[0][1][2][3][4][5]amerge=inputs=6,aformat=channel_layouts=5.1" "$@" "$o"
}
for m in 10 60; do
  stereo_in $((m * 60)) "$in/env-stereo-${m}m.wav"
  six_in $((m * 60)) "$in/env-six-${m}m.wav" -c:a pcm_s16le
  [ -f "$in/env-six-${m}m.mp4" ] || ff -i "$in/env-six-${m}m.wav" -c:a aac -b:a 384k "$in/env-six-${m}m.mp4"
  [ -f "$in/env-six-${m}m.mka" ] || ff -i "$in/env-six-${m}m.mp4" -c copy "$in/env-six-${m}m.mka"
done
peak() {  # median peak KB of 3 runs
  for _ in 1 2 3; do timed "$@" | cut -d' ' -f3; done | median
}
for kind in stereo-%sm.wav six-%sm.wav six-%sm.mka six-%sm.mp4; do
  f10=$in/env-$(printf "$kind" 10); f60=$in/env-$(printf "$kind" 60)
  for cmd in envelope spectrum; do
    if [ $cmd = envelope ]; then args=(envelope --start-seconds 0 --end-seconds 100000 --path); else args=(analyze --types spectrum --path); fi
    a=$(peak "$tool" "${args[@]}" "$f10"); b=$(peak "$tool" "${args[@]}" "$f60")
    printf '%-9s %-14s 10 min %7.1f MiB, 60 min %7.1f MiB, growth %5.1f%%\n' "$cmd" "$(printf "$kind" N)" \
      "$(echo "$a/1024" | bc -l)" "$(echo "$b/1024" | bc -l)" "$(echo "($b-$a)*100/$a" | bc -l)"
  done
done
