#!/usr/bin/env bash
# Ten minutes of speech with noise bursts (the test scene repeated), as 16 kHz mono WAV,
# 48 kHz mono WAV and 48 kHz AAC in MP4, into BUILD_DIR/bench-breaths.
set -euo pipefail
build=${1:?usage: make-inputs.sh BUILD_DIR}
out=$build/bench-breaths
mkdir -p "$out"
scene=$build/fixtures/breaths-speech.wav
[ -f "$scene" ] || { echo "run tests/fixtures/make-all $build first" >&2; exit 1; }
[ -f "$out/long-16k.wav" ] || sox -q -D "$scene" "$out/long-16k.wav" repeat 24   # 25 x 24 s = 600 s
[ -f "$out/long-48k.wav" ] || sox -q -D "$out/long-16k.wav" -r 48000 "$out/long-48k.wav"
# Five seconds of silence then five of white noise, sixty times: every gate stage runs.
[ -f "$out/long-gated.wav" ] || sox -q -D "$build/fixtures/breaths-silence-then-noise.wav" "$out/long-gated.wav" repeat 59
[ -f "$out/long-48k.m4a" ] || ffmpeg -v error -y -i "$out/long-48k.wav" -c:a aac -b:a 128k "$out/long-48k.m4a"
