#!/usr/bin/env bash
# korva-voice against sox doing the same conversions in the same run:
#  1. a 60 s, 44.1 kHz stereo WAV into a u8 8000 Hz message (sox: the same
#     resampling at high quality, mono, dithered 8-bit, no shielding);
#  2. a full 500000-byte recording into a 16-bit WAV (sox: the raw bytes).
# Prints the wall and CPU time of one conversion of each (best of RUNS=5
# samples of REPS=10 conversions in a row) and their ratios (target <= 1.0).
# Usage: bench/bench_voice.sh [BUILD_DIR]   (default build/release, built here)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ ! -x "$build/korva-voice/korva-voice" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target korva-voice >/dev/null
fi
voice=$(realpath "$build/korva-voice/korva-voice")
runs=${RUNS:-5}
reps=${REPS:-10}
work=$(mktemp -d /tmp/korva-voice-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Speech-like input: a swept tone with noise, left and right differing.
sox -q -n -r 44100 -c 2 -b 16 input.wav synth 60 sine 200-3400 pinknoise remix 1v0.6,2v0.2 2v0.6,1v0.2 \
  norm -3
# A recording: 500000 bytes of voice data as the modem sends it, with DLE DLE,
# DLE SUB and key events among them, then DLE ETX.
head -c 499000 /dev/urandom | od -An -v -tu1 | tr -s ' ' '\n' | awk 'NF {
  if ($1 == 16) printf "%c%c", 16, 16; else printf "%c", $1
  if (NR % 20000 == 0) printf "%c%c", 16, 53
}' | head -c 499998 > recording
# The last byte must not leave a DLE unpaired before the terminator.
if [ "$(tail -c 1 recording | od -An -tu1 | tr -d ' ')" = 16 ]; then
  truncate -s -1 recording
fi
printf '\020\003' >> recording
# What sox converts: the same bytes without the shielding's meaning.
cp recording recording.raw

# "wall cpu" of one conversion: each of $runs samples times $reps conversions
# in a row (so that a busy machine's scheduling averages out); the best sample counts.
best() {
  local bw=999 bc=999 w c
  for _ in $(seq "$runs"); do
    { TIMEFORMAT='%3R %3U %3S'; time for _ in $(seq "$reps"); do "$@" >/dev/null 2>&1; done; } 2>times
    read -r w c < <(awk -v r="$reps" '{ print $1 / r, ($2 + $3) / r }' times)
    bw=$(awk -v a="$w" -v b="$bw" 'BEGIN { print (a < b ? a : b) }')
    bc=$(awk -v a="$c" -v b="$bc" 'BEGIN { print (a < b ? a : b) }')
  done
  echo "$bw $bc"
}

row() {  # name "wall cpu" of korva-voice, "wall cpu" of sox
  awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "%-48s %6.3f %6.3f   %6.3f %6.3f   %5.2f %5.2f\n", n, x[1], x[2], y[1], y[2],
      x[1] / y[1], (y[2] > 0 ? x[2] / y[2] : 0)
  }'
}

m_ours=$(best "$voice" message input.wav message.u8 --coding u8)
m_sox=$(best sox -q input.wav -t raw -e unsigned-integer -b 8 -c 1 sox.u8 rate 8000)
w_ours=$(best "$voice" wav recording recording.wav --coding u8)
w_sox=$(best sox -q -t raw -r 8000 -e unsigned-integer -b 8 -c 1 recording.raw -b 16 sox.wav)

echo "korva-voice against sox: seconds per conversion, best of $runs samples of $reps conversions (target: ratio <= 1.00)"
printf "%-48s %13s   %13s   %11s\n" "" "korva-voice" "sox" "ratio"
printf "%-48s %6s %6s   %6s %6s   %5s %5s\n" "conversion" wall cpu wall cpu wall cpu
row "60 s 44.1 kHz stereo WAV -> u8 8000 Hz message" "$m_ours" "$m_sox"
row "500000-byte recording -> 16-bit WAV" "$w_ours" "$w_sox"
