#!/usr/bin/env bash
# korva-voice against sox doing the same conversions in the same run:
#  1. a 60 s, 44.1 kHz stereo WAV into a u8 8000 Hz message (sox: the same
#     resampling at high quality, mono, dithered 8-bit, no shielding);
#  2. a full 500000-byte recording into a 16-bit WAV (sox: the raw bytes).
# Prints the wall and CPU time of one conversion of each (the mean of REPS=10
# runs, best of RUNS=5 alternating rounds) and their ratios (target <= 1.0).
# Usage: bench/bench_voice.sh [BUILD_DIR]   (default build/release, built here)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ ! -x "$build/bin/korva-voice" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target korva-voice >/dev/null
fi
voice=$(realpath "$build/bin/korva-voice")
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

# "wall cpu" in seconds of one conversion, the mean of $reps runs in a row:
# with perf, counted by the kernel for the program alone; else by the shell.
if perf stat -r 1 true >/dev/null 2>&1; then
  how="perf stat"
  one() {
    perf stat -r "$reps" "$@" 2>&1 >/dev/null |
      awk '/task-clock/ { c = $1 / 1000 } /time elapsed/ { w = $1 } END { print w, c }'
  }
else
  how="shell time"
  one() {
    { TIMEFORMAT='%3R %3U %3S'; time for _ in $(seq "$reps"); do "$@" >/dev/null 2>&1; done; } 2>times
    awk -v r="$reps" '{ print $1 / r, ($2 + $3) / r }' times
  }
fi

lower() { awk -v p="$1" -v q="$2" 'BEGIN {
  split(p, x, " "); split(q, y, " "); print (y[1] < x[1] ? y[1] : x[1]), (y[2] < x[2] ? y[2] : x[2]) }'; }

# A row: korva-voice and sox measured in alternating rounds (a busy machine
# then weighs on both alike), the best round of each.
pair() {  # name, korva-voice command array name, sox command array name
  local -n ours_cmd=$2 sox_cmd=$3
  local a="999 999" b="999 999"
  for _ in $(seq "$runs"); do
    a=$(lower "$a" "$(one "${ours_cmd[@]}")")
    b=$(lower "$b" "$(one "${sox_cmd[@]}")")
  done
  awk -v n="$1" -v a="$a" -v b="$b" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "%-48s %6.1f %6.1f   %6.1f %6.1f   %5.2f %5.2f\n", n, 1000 * x[1], 1000 * x[2],
      1000 * y[1], 1000 * y[2], x[1] / y[1], (y[2] > 0 ? x[2] / y[2] : 0)
  }'
}

message_ours=("$voice" message input.wav message.u8 --coding u8)
message_sox=(sox -q input.wav -t raw -e unsigned-integer -b 8 -c 1 sox.u8 rate 8000)
wav_ours=("$voice" wav recording recording.wav --coding u8)
wav_sox=(sox -q -t raw -r 8000 -e unsigned-integer -b 8 -c 1 recording.raw -b 16 sox.wav)

echo "korva-voice against sox: milliseconds per conversion, best of $runs rounds of $reps runs"
echo "($how; target: ratio <= 1.00)"
printf "%-48s %13s   %13s   %11s\n" "" "korva-voice" "sox" "ratio"
printf "%-48s %6s %6s   %6s %6s   %5s %5s\n" "conversion" wall cpu wall cpu wall cpu
pair "60 s 44.1 kHz stereo WAV -> u8 8000 Hz message" message_ours message_sox
pair "500000-byte recording -> 16-bit WAV" wav_ours wav_sox
