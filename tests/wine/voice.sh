#!/usr/bin/env bash
# korva-voice.exe under Wine against the Linux korva-voice: the same commands
# on the same inputs give the same files, texts and exit codes. Inputs are
# made with sox: mono and stereo WAV at five rates in four sample formats, an
# AIFF, a recording with keys and DLE SUB, a set of prompt WAVs.
#
# Usage: tests/wine/voice.sh WINDOWS_EXE LINUX_PROGRAM WORK_DIR
# WINE and WINEPREFIX name a booted prefix. Prints one line per failure and
# exits 1 when there is any; WORK_DIR/summary tells how many output files
# were equal byte for byte and how many within one sample step.
set -uo pipefail
exe=$(realpath "${1:?korva-voice.exe}")
linux=$(realpath "${2:?the Linux korva-voice}")
work=$(mkdir -p "${3:?work directory}" && cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
: "${WINE:?}" "${WINEPREFIX:?}"

# Wine sees the Linux root as drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

in=$work/in
mkdir -p "$in/prompts"
failures=()
fail() { failures+=("$*"); }

# --- inputs -------------------------------------------------------------------
# Speech-like: a falling sweep over a low hum, with a loud start that resampling
# and normalizing must both handle.
sound() {  # out.wav rate channels sox-format-options...
  local out=$1 rate=$2 channels=$3
  shift 3
  sox -R -n -r "$rate" -c "$channels" "$@" "$out" synth 0.4 sine 3400-200 sine 180 \
    remix - gain -3 fade 0 0.4 0.05 2>/dev/null || fail "sox could not make $out"
}
wav_inputs=()
for channels in 1 2; do
  for rate in 8000 11025 22050 44100 48000; do
    for format in u8 s16 s24 f32; do
      case $format in
        u8) options=(-e unsigned-integer -b 8) ;;
        s16) options=(-e signed-integer -b 16) ;;
        s24) options=(-e signed-integer -b 24) ;;
        f32) options=(-e floating-point -b 32) ;;
      esac
      name=c${channels}_${rate}_$format.wav
      sound "$in/$name" "$rate" "$channels" "${options[@]}"
      wav_inputs+=("$name")
    done
  done
done
sox -R -n -r 16000 -c 1 -b 16 "$in/tone.aiff" synth 0.3 sine 700 gain -6 2>/dev/null
# A recording: samples, key 5, data 0x41, DLE SUB (two data 0x10), DLE 'a',
# a shielded 0x10, more samples, silence, the closing DLE ETX and bytes after it.
{
  head -c 4000 /dev/zero | tr '\0' '\220'
  printf '\x10\x35\x41\x10\x1a\x10\x61\x10\x10'
  head -c 2000 /dev/zero | tr '\0' '\160'
  printf '\x10\x73\x10\x03\x41\x41'
} >"$in/recording"
printf '\x41\x10\x03' >"$in/msg"
printf 'RIFF\x01\x02\x03\x04\x05' >"$in/noise.wav"
i=0
for name in verif1 verif2 zero one two three four five six seven eight nine star security; do
  rates=(8000 11025 22050 44100 48000)
  sox -R -n -r "${rates[i % 5]}" -c $((i % 2 + 1)) -b 16 "$in/prompts/$name.wav" \
    synth 0.$((i % 3 + 2)) sine $((300 + 50 * i)) gain -$((i % 4 + 2)) 2>/dev/null
  i=$((i + 1))
done
# Messages in every coding, made by the Linux build, for wav and info.
codings=(u8 s8 ulaw alaw s16le)
for coding in "${codings[@]}"; do
  "$linux" message "$in/c1_8000_s16.wav" "$in/msg_$coding" --coding "$coding" >/dev/null ||
    fail "the Linux build did not make msg_$coding"
done

# --- the cases ----------------------------------------------------------------
# name | what the output file `out` is (message, prompt, wav, - none) | coding | arguments.
# IN/ stands for the input folder, absolute; a Windows run gets it with its
# drive letter and every / of an argument as \.
cases=()
i=0
for name in "${wav_inputs[@]}"; do
  coding=${codings[i % 5]}
  extra=""
  [ $((i % 3)) = 0 ] && extra=" --normalize"
  [ $((i % 7)) = 3 ] && extra+=" --rate 11025"
  cases+=("message_$name|message|$coding|message IN/$name out --coding $coding$extra")
  i=$((i + 1))
done
cases+=("message_aiff|message|alaw|message IN/tone.aiff sub/out --coding alaw --rate 16000")
for coding in "${codings[@]}"; do
  cases+=("wav_$coding|wav|-|wav IN/msg_$coding out --coding $coding")
  cases+=("info_$coding|-|-|info IN/msg_$coding --coding $coding")
done
cases+=("wav_recording|wav|-|wav IN/recording sub/out --coding u8"
  "wav_recording_rate|wav|-|wav IN/recording out --coding s16le --rate 16000"
  "info_recording|-|-|info IN/recording --coding u8"
  "info_as_prompt|-|-|info IN/msg_u8 --coding u8 --prompt"
  "info_problem|-|-|info IN/msg --coding u8"
  "prompts|prompts|u8|prompts IN/prompts out"
  "prompts_mulaw|prompts|ulaw|prompts IN/prompts out --mulaw --prefix p_ --rate 11025"
  "replace_message|message|u8|message IN/c1_8000_u8.wav out --coding u8"
  "replace_wav|wav|-|wav IN/msg_s8 out --coding s8")
# The bad inputs of the Linux tests: the same message and exit code, nothing written.
cases+=("bad_missing_input|-|-|message none.wav out --coding u8"
  "bad_not_audio|-|-|message IN/noise.wav out --coding u8"
  "bad_input_is_a_directory|-|-|message . out --coding u8"
  "bad_unknown_coding|-|-|message IN/tone.aiff out --coding pcm"
  "bad_no_coding|-|-|message IN/tone.aiff out"
  "bad_rate_low|-|-|message IN/tone.aiff out --coding u8 --rate 3999"
  "bad_rate_high|-|-|message IN/tone.aiff out --coding u8 --rate 48001"
  "bad_rate_not_a_number|-|-|wav IN/msg out.wav --coding u8 --rate 8k"
  "bad_output_unwritable|-|-|message IN/tone.aiff nodir/out --coding u8"
  "bad_wav_unwritable|-|-|wav IN/msg nodir/out.wav --coding u8"
  "bad_wav_missing_input|-|-|wav none out.wav --coding u8"
  "bad_info_missing_file|-|-|info none --coding u8"
  "bad_info_unknown_coding|-|-|info IN/msg --coding x"
  "bad_unknown_command|-|-|play IN/msg"
  "bad_unknown_option|-|-|wav IN/msg out.wav --coding u8 --loud"
  "bad_missing_argument|-|-|wav IN/msg --coding u8"
  "bad_extra_argument|-|-|info IN/msg more --coding u8"
  "bad_option_without_value|-|-|info IN/msg --coding"
  "bad_prompts_missing|-|-|prompts IN out")

# Each case runs in its own folder, which holds `sub` and, for replace_*, an
# older out; the Windows runs go through one batch file, one Wine start.
batch=$work/run.bat
printf '@echo off\r\n' >"$batch"
for c in "${cases[@]}" "say|-|-|say hello out --coding u8" "say_prompts|-|-|prompts out --say"; do
  IFS='|' read -r name _ _ cmd <<<"$c"
  for platform in windows linux; do
    dir=$work/$platform/$name
    mkdir -p "$dir/sub"
    case $name in replace_*) printf 'older' >"$dir/out" ;; esac
  done
  read -r -a words <<<"$cmd"
  linux_words=("${words[@]//IN\//$in/}")
  (cd "$work/linux/$name" && "$linux" "${linux_words[@]}" >stdout 2>stderr </dev/null
    echo $? >exit)
  win_words=()
  for w in "${words[@]}"; do
    w=${w//IN\//$in/}
    [ "${w:0:1}" = / ] && w=$(winpath "$w") || w=${w//\//\\}
    win_words+=("$w")
  done
  printf 'cd /d %s\r\n"%s" %s >stdout 2>stderr\r\n>exit echo %%ERRORLEVEL%%\r\n' \
    "$(winpath "$work/windows/$name")" "$(winpath "$exe")" "${win_words[*]}" >>"$batch"
done
printf 'exit /b 0\r\n' >>"$batch"
rm -rf "$work/linux/say" "$work/linux/say_prompts"
start=$(date +%s%N)
timeout -k 5 600 "$WINE" cmd /c "$(winpath "$batch")" </dev/null >"$work/batch.log" 2>&1 ||
  fail "the batch of Windows runs failed: $(tail -3 "$work/batch.log")"
runs_ms=$((($(date +%s%N) - start) / 1000000))

# --- the comparison -----------------------------------------------------------
# Windows texts name the inputs by their Windows paths.
as_linux_text() { LC_ALL=C sed -e 's|\\|/|g' -e "s|Z:$in|$in|g" "$1"; }
same=0
one_step=0
for c in "${cases[@]}"; do
  IFS='|' read -r name kind coding cmd <<<"$c"
  w=$work/windows/$name l=$work/linux/$name
  got=$(tr -d '\r ' <"$w/exit" 2>/dev/null)
  [ "$got" = "$(cat "$l/exit")" ] || fail "$name: exit code $got, $(cat "$l/exit") on Linux"
  for stream in stdout stderr; do
    cmp -s <(as_linux_text "$w/$stream") "$l/$stream" ||
      fail "$name: $stream differs: $(diff <(as_linux_text "$w/$stream") "$l/$stream" | head -6)"
  done
  # The same files in both folders, none left under a temporary name.
  files_w=$(cd "$w" && find . -type f ! -name stdout ! -name stderr ! -name exit | sort)
  files_l=$(cd "$l" && find . -type f ! -name stdout ! -name stderr ! -name exit | sort)
  [ "$files_w" = "$files_l" ] || fail "$name: files $(echo $files_w), on Linux $(echo $files_l)"
  case $kind in
    -) continue ;;
    prompts) kind=prompt ;;
  esac
  for f in $files_l; do
    [ -f "$w/$f" ] || continue
    verdict=$(python3 "$here/voice_compare.py" "$kind" "$coding" "$w/$f" "$l/$f") ||
      fail "$name: $f: $verdict"
    case $verdict in same) same=$((same + 1)) ;; "one step") one_step=$((one_step + 1)) ;; esac
  done
done
# say: the way to the system's speech, exit 2, nothing written.
for name in say say_prompts; do
  w=$work/windows/$name
  [ "$(tr -d '\r ' <"$w/exit")" = 2 ] || fail "$name: exit code $(cat "$w/exit"), expected 2"
  grep -q '^korva-voice: speaking text is not built into the Windows version' "$w/stderr" &&
    grep -q 'System.Speech.Synthesis.SpeechSynthesizer' "$w/stderr" &&
    grep -q 'korva-voice message message.wav OUT --coding C' "$w/stderr" ||
    fail "$name: the answer is: $(cat "$w/stderr")"
  [ -z "$(cd "$w" && find . -type f ! -name stdout ! -name stderr ! -name exit)" ] ||
    fail "$name: it wrote $(cd "$w" && find . -type f)"
done

echo "${#cases[@]} commands in $runs_ms ms; output files: $same equal, $one_step within one sample step" \
  >"$work/summary"
[ ${#failures[@]} = 0 ] && exit 0
printf '%s\n' "${failures[@]}"
exit 1
