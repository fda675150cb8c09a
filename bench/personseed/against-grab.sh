# Sourced by three-people.sh and many-people.sh: `seed --person` against an ffmpeg grab of the
# same frame. The caller sets `root` and passes on its [BUILD_DIR] [ROUNDS]; `make_clip NAME
# ffmpeg-arguments...` then makes NAME in the work folder once (from the fixture
# person-vtest.avi, `$source`), and `compare NAME` times the rounds (the two commands
# alternating, each printing its wall and CPU time, user + system, and its peak resident memory
# in KiB) and prints the medians and their ratios, and the seed's largest peak.
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
tool=$build/apps/tovrin-mask-helper/tovrin-mask-helper
source=$build/fixtures/person-vtest.avi
[ -x "$tool" ] || { echo "build the mask tool first ($tool)" >&2; exit 1; }
[ -f "$source" ] || { echo "make the fixtures first (tests/fixtures/make-all $build)" >&2; exit 1; }
work=$build/bench-personseed
mkdir -p "$work"
cd "$work"

make_clip() {  # name, ffmpeg arguments between the input and the output
  local name=$1; shift
  [ -f "$name" ] || ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -c:v libx264 -preset veryfast -crf 18 \
    -an "$name"
}

compare() {  # clip
  local clip=$1 times=times-${1%.mp4}.txt
  run() {  # label, command...: one timed run, "label wall cpu peak" appended to the times
    local label=$1; shift
    /usr/bin/time -f "%e %U %S %M" -o one.txt "$@" >/dev/null
    read -r wall user sys peak < one.txt
    echo "$label $wall $(echo "$user + $sys" | bc) $peak" | tee -a "$times"
  }
  : > "$times"
  for _ in $(seq "$rounds"); do
    run ffmpeg ffmpeg -nostdin -loglevel error -y -ss 1 -i "$clip" -frames:v 1 grab.png
    run seed "$tool" seed --input "$clip" --time 1 --output seed.png --person --models "$work/no-models"
  done
  median() { awk -v l="$1" -v c="$2" '$1 == l { print $c }' "$times" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  local fw fc sw sc pairs
  fw=$(median ffmpeg 2); fc=$(median ffmpeg 3); sw=$(median seed 2); sc=$(median seed 3)
  echo "median wall: ffmpeg $fw s, seed --person $sw s, ratio $(echo "scale=2; $sw / $fw" | bc)"
  echo "median CPU:  ffmpeg $fc s, seed --person $sc s, ratio $(echo "scale=2; $sc / $fc" | bc)"
  # Each round's seed against the grab just before it, so that a machine whose speed drifts
  # between rounds moves both alike.
  pairs=$(awk '$1 == "ffmpeg" { f = $2 } $1 == "seed" && f > 0 { print $2 / f }' "$times" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f (rounds %.2f to %.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }')
  echo "median of the rounds' wall ratios: $pairs"
  echo "peak memory of seed --person, largest round: $(awk '$1 == "seed" && $4 > m { m = $4 } END { printf "%.0f MiB (%.0f MB)", m / 1024, m * 1.024 / 1000 }' "$times")"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
}
