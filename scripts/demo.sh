#!/usr/bin/env bash
# The main job without hardware: builds KORVA and the virtual voice modem, then
# runs a whole alert call (or, with "record", a recording run) against it. The
# voice is real: korva-voice speaks the messages and turns what was heard into WAV.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
what=${1:-alert}
bash scripts/install_deps.sh build voice
bash scripts/plain_build.sh korva vmodem korva-voice >/dev/null
bin=$root/build/release/bin
voice=$bin/korva-voice

work=$(mktemp -d /tmp/korva-demo-XXXXXX)
cd "$work"
# The parameters file: 30 s call time-out, no verify mode, up to 3 plays,
# standard compression, no security code, no follow-up messages.
printf '30\n1\nNO\n2\n-\nNO_STAR=NO\nSTANDARD\nNOCODE*\n-\n-IF=NO\nTONE=NO\n' > params_COM7
# The message, spoken; STANDARD compression selects mu-law on this modem.
"$voice" say "This is the alarm centre. Press one, two and star to acknowledge." korvin_COM7 \
  --coding ulaw --normalize
"$voice" prompts --say . >/dev/null

if [ "$what" = record ]; then
  cat > far_end.txt <<'SCRIPT'
# A call rings; the caller speaks caller.msg at line rate, presses 5 one
# second in, and '#' at the end.
ring = on
ring.after_command = +FCLASS=0
ring.delay_ms = 1500
rx.1.file = caller.msg
rx.1.event = #
rx.1.rate = 8000
event.1.when = rx 1 8000
event.1.do = keys 5
SCRIPT
  "$voice" say "Hello, this is the caller. The pump in hall two has stopped." caller.msg \
    --coding ulaw --normalize >/dev/null
  args=(020N-COM7)
else
  cat > far_end.txt <<'SCRIPT'
# The far end listens to the message, then presses 1, 2 and the star key
# while KORVA collects keys (2.5 s after the tone that closes the message).
event.1.when = command VTS
event.1.delay_ms = 2500
event.1.do = keys 12*
event.1.gap_ms = 300
SCRIPT
  args=(020N-COM7 0123456)
fi

"$bin"/vmodem --link ./COM7 --script far_end.txt \
  --log modem.log --state modem.state --tx-dir line >vmodem.out 2>&1 &
modem=$!
trap 'kill $modem 2>/dev/null || true' EXIT
mkdir -p line
for _ in $(seq 50); do [ -e COM7 ] && break; sleep 0.1; done

echo "== working directory: $work"
echo "== korva ${args[*]}"
set +e
"$bin"/korva "${args[@]}" | tr '\r' ' '
code=${PIPESTATUS[0]}
set -e
kill $modem; wait $modem 2>/dev/null || true
trap - EXIT
echo
echo "== exit code: $code"
echo "== completion file korvin2_COM7: $([ -e korvin2_COM7 ] && echo created || echo missing)"
if [ "$what" = record ]; then
  echo "== exchange file korvin_COM7: $(stat -c %s korvin_COM7) bytes of recording, ending in DLE ETX"
  echo "== the recording as WAV ($work/recording.wav), its events:"
  "$voice" wav korvin_COM7 recording.wav --coding ulaw
else
  echo "== exchange file korvin_COM7: $(cat korvin_COM7)"
  echo "== what the far end heard, as WAV: $work/heard.wav"
  "$voice" wav line/tx_1.raw heard.wav --coding ulaw
fi
echo "== commands the modem received:"
cat modem.log
