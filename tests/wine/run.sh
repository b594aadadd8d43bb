#!/usr/bin/env bash
# Runs the Windows programs under Wine: the Windows platform tests, then whole
# runs of KORVA and MELDRAX against the virtual modem, then korva-voice's
# commands (tests/wine/voice.sh). Each run is compared with the same run of the
# Linux programs; only the banner's platform word differs. Exits non-zero when
# anything fails.
#
# Usage: tests/wine/run.sh WINDOWS_BUILD_DIR NATIVE_BUILD_DIR
#
# What Wine cannot show, and is therefore tested on Linux only:
# - exclusive opening of the port between two processes: Wine lets a second
#   handle open the same device;
# - the modem-control lines (RTS/CTS flow control, DTR): a pseudo-terminal has none;
# - the termination signal (15): Wine ends the process without a console event;
# - the system timer tick that stretches a 1 ms read time-out to about 15.6 ms,
#   and the cancelling of a blocked port call (Wine cancels no serial call; the
#   cancelling itself is shown on a pipe by the platform tests).
set -uo pipefail

win_dir=$(realpath "${1:?windows build directory}")
native_dir=$(realpath "${2:?native build directory}")
here=$(cd "$(dirname "$0")" && pwd)
modem_scripts=$here/modem

KORVA_EXE=$win_dir/bin/korva.exe
MELDRAX_EXE=$win_dir/bin/meldrax.exe
PLATFORM_TESTS_EXE=$win_dir/tests/wine/win32_platform_tests.exe
KORVA_BIN=$native_dir/bin/korva
MELDRAX_BIN=$native_dir/bin/meldrax
VMODEM_BIN=$native_dir/bin/vmodem
PROBE_EXE=$win_dir/bin/korva-probe.exe
PROBE_BIN=$native_dir/bin/korva-probe
VOICE_EXE=$win_dir/bin/korva-voice.exe
VOICE_BIN=$native_dir/bin/korva-voice
for f in "$KORVA_EXE" "$MELDRAX_EXE" "$PLATFORM_TESTS_EXE" "$KORVA_BIN" "$MELDRAX_BIN" "$VMODEM_BIN" \
  "$PROBE_EXE" "$PROBE_BIN" "$VOICE_EXE" "$VOICE_BIN"; do
  [ -f "$f" ] || { echo "missing: $f" >&2; exit 2; }
done

WINE=$(command -v wine || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
WINESERVER=$(command -v wineserver || true)
[ -n "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver64
export WINELOADER=${WINELOADER:-$WINE}

work=$(mktemp -d "${TMPDIR:-/tmp}/korva-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer dialogs, and no display at all.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  # Each case stops its own modems; these are left only when the run was cut
  # short. The Windows programs go with the server of the prefix.
  local pid
  for pid in $(cat "$work/modem.pids" 2>/dev/null); do
    grep -qs vmodem "/proc/$pid/cmdline" && kill -TERM "$pid" 2>/dev/null
  done
  "$WINESERVER" -k >/dev/null 2>&1
  if [ "${KORVA_WINE_KEEP:-0}" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The server and the boot write to a log: a server left holding a captured
# pipe would keep the caller waiting for ever.
t0=$(now_ms)
"$WINESERVER" -p 600 >"$work/wineserver.log" 2>&1 </dev/null
if ! timeout 300 "$WINE" wineboot -i >"$work/wineboot.log" 2>&1 </dev/null; then
  echo "the Wine prefix did not boot; see the log:" >&2
  tail -20 "$work/wineboot.log" >&2
  exit 1
fi
echo "Wine prefix booted in $(($(now_ms) - t0)) ms"

PARAMS=$'30\n1\nNO\n5\nx\nNO_STAR=NO\nSTANDARD\nNOCODE*\nx\n-IF=NO\nTONE=NO\n'
# Every byte value over and over: long enough that a key stops playback
# well before its end on either platform.
MESSAGE=$work/message.bin
GREETING=$work/greeting.bin
for i in $(seq 0 255); do printf "\\x$(printf %02x "$i")"; done >"$MESSAGE"
for _ in $(seq 11); do cat "$MESSAGE" "$MESSAGE" >"$MESSAGE.2" && mv "$MESSAGE.2" "$MESSAGE"; done
head -c 400000 "$MESSAGE" >"$MESSAGE.2" && mv "$MESSAGE.2" "$MESSAGE"
head -c 400 /dev/zero | tr '\0' g >"$GREETING"
BANNER_END=$'LGR_LEC_VOICE=512\n\rLGR_ECR_VOICE=100\n\rLGR_BUF_VOICE=500000\n\r'
WIN_BANNER=$'---  KORVA  V:7 UPDATE=040614 For Windows   ---\n\r'$BANNER_END

# --- helpers; each case runs in a subshell of its own -----------------------

failures=()
fail() { failures+=("$*"); }

# The link under which a program of `platform` finds the modem named `device`:
# a Wine prefix device, or a link beside the per-device files on Linux.
modem_link() {  # platform dir device
  if [ "$1" = windows ]; then
    echo "$WINEPREFIX/dosdevices/${3,,}"
  else
    echo "$2/$3"
  fi
}

modem_pid=
start_modem() {  # link script dir
  "$VMODEM_BIN" --link "$1" --script "$2" --log "$3/modem.log" --state "$3/modem.state" \
    --tx-dir "$3" >"$3/modem.out" 2>&1 </dev/null &
  modem_pid=$!
  echo "$modem_pid" >>"$work/modem.pids"
  local i
  for i in $(seq 100); do
    [ -L "$1" ] && return 0
    sleep 0.05
  done
  fail "the virtual modem did not start: $(cat "$3/modem.out")"
  return 1
}

stop_modem() {
  [ -n "$modem_pid" ] || return 0
  kill -TERM "$modem_pid" 2>/dev/null
  wait "$modem_pid" 2>/dev/null
  modem_pid=
}

# Runs a program in `dir` with its output to files there; the exit code goes to dir/exit.
run_program() {  # platform dir program args...
  local platform=$1 dir=$2 program=$3
  shift 3
  local start
  start=$(now_ms)
  if [ "$platform" = windows ]; then
    (cd "$dir" && timeout -k 5 180 "$WINE" "$program" "$@" >stdout 2>stderr </dev/null)
  else
    (cd "$dir" && timeout -k 5 180 "$program" "$@" >stdout 2>stderr </dev/null)
  fi
  echo $? >"$dir/exit"
  echo $(($(now_ms) - start)) >"$dir/ms"
}

korva_of() { [ "$1" = windows ] && echo "$KORVA_EXE" || echo "$KORVA_BIN"; }

# The modem's command lines without their times.
commands_of() { cut -f2 "$1/modem.log" 2>/dev/null; }

expect_exit() {  # dir code
  local got
  got=$(cat "$1/exit")
  [ "$got" = "$2" ] || fail "$1: exit code $got, expected $2"
}

expect_file() {  # path content
  if [ ! -f "$1" ]; then
    fail "$1 is missing"
  elif ! cmp -s "$1" <(printf '%s' "$2"); then
    fail "$1 holds $(od -An -c "$1" | head -c 200), expected $(printf '%s' "$2" | od -An -c)"
  fi
}

expect_absent() { [ ! -e "$1" ] || fail "$1 should not exist"; }

expect_same_file() {  # what windows_file linux_file
  cmp -s "$2" "$3" || fail "$1 differs: $2 vs $3$(diff <(od -c "$2") <(od -c "$3") | head -8)"
}

# The Windows console output is the Linux one with its platform word.
expect_same_stdout() {  # windows_dir linux_dir
  LC_ALL=C sed 's/ For Linux   ---/ For Windows   ---/' "$2/stdout" >"$2/stdout.as_windows"
  expect_same_file "console output" "$1/stdout" "$2/stdout.as_windows"
}

expect_same_commands() {  # windows_dir linux_dir
  cmp -s <(commands_of "$1") <(commands_of "$2") ||
    fail "the modem heard other commands: $(diff <(commands_of "$1") <(commands_of "$2") | head -8)"
}

# Prepares `dir` for a KORVA run on `device`: the parameters and the message.
korva_files() {  # dir device message
  mkdir -p "$1"
  printf '%s' "$PARAMS" >"$1/params_$2"
  cp "$3" "$1/korvin_$2"
}

# One KORVA run against the virtual modem on `platform`.
korva_with_modem() {  # platform dir device script args...
  local platform=$1 dir=$2 device=$3 script=$4
  shift 4
  start_modem "$(modem_link "$platform" "$dir" "$device")" "$script" "$dir" || return
  run_program "$platform" "$dir" "$(korva_of "$platform")" "$@"
  stop_modem
}

# The same KORVA run on both platforms, side by side, in case/windows and case/linux.
korva_pair() {  # case device script message args...
  local name=$1 device=$2 script=$3 message=$4
  shift 4
  local platform
  for platform in windows linux; do
    korva_files "$work/$name/$platform" "$device" "$message"
    korva_with_modem "$platform" "$work/$name/$platform" "$device" "$script" "$@" &
  done
  wait
}

# --- cases -------------------------------------------------------------------

case_platform_tests() {
  local dir=$work/platform_tests
  mkdir -p "$dir"
  start_modem "$WINEPREFIX/dosdevices/com17" /dev/null "$dir" || return
  (cd "$dir" && KORVA_TEST_PORT=COM17 timeout -k 5 120 "$WINE" "$PLATFORM_TESTS_EXE" \
    >stdout 2>stderr </dev/null)
  local code=$?
  stop_modem
  [ "$code" = 0 ] || fail "platform tests failed:$(grep -E 'FAILED|Failure' -A3 "$dir/stdout" | head -30)"
  grep -E '^\[  (PASSED|SKIPPED) ' "$dir/stdout" | tr '\n' ' ' >"$dir/summary"
}

# The far end answers, keys 1, 2 and star while the message plays. The message
# holds every byte value, NUL, XON, XOFF, CR, LF and Ctrl-Z among them.
case_alert_call() {
  korva_pair alert_call COM12 "$modem_scripts/alert.script" "$MESSAGE" 020N-COM12 0123
  local w=$work/alert_call/windows l=$work/alert_call/linux
  expect_exit "$w" 0
  expect_file "$w/korvin_COM12" $'$12*$\n'
  expect_file "$w/korvin2_COM12" ""
  expect_same_stdout "$w" "$l"
  expect_same_file "error output" "$w/stderr" "$l/stderr"
  expect_same_commands "$w" "$l"
  # The first key came after 300 bytes and stopped playback; where exactly
  # depends on timing.
  expect_same_file "the voice data sent" <(head -c 300 "$w/tx_1.raw") <(head -c 300 "$MESSAGE")
  [ "$(stat -c %s "$w/tx_1.raw")" -lt 100000 ] || fail "the key did not stop playback"
}

# A call comes in, the greeting plays and the caller is recorded up to '#'.
case_recording() {
  korva_pair recording COM13 "$modem_scripts/record.script" "$GREETING" 020N-COM13
  local w=$work/recording/windows l=$work/recording/linux
  expect_exit "$w" 0
  expect_file "$w/korvin2_COM13" ""
  expect_same_file "the recording" "$w/korvin_COM13" "$l/korvin_COM13"
  [ "$(tail -c 2 "$w/korvin_COM13" | od -An -tx1 | tr -d ' ')" = 1003 ] ||
    fail "the recording does not end with DLE ETX"
  [ "$(stat -c %s "$w/korvin_COM13")" -gt 3000 ] || fail "the recording is too short"
  expect_same_stdout "$w" "$l"
  expect_same_commands "$w" "$l"
}

# The modem never answers: the reset times out.
case_silent_modem() {
  korva_pair silent_modem COM14 "$modem_scripts/silent.script" "$MESSAGE" 020N-COM14 0123
  local w=$work/silent_modem/windows l=$work/silent_modem/linux
  expect_exit "$w" 0
  expect_file "$w/korvin_COM14" $'$D$\n'
  expect_file "$w/korvin2_COM14" ""
  expect_same_stdout "$w" "$l"
}

# No device of that name; a plain file named like a port is no device either.
case_missing_device() {
  local dir=$work/missing_device/windows device
  for device in COM15 COMX; do
    korva_files "$dir/$device" "$device" "$MESSAGE"
    printf 'plain' >"$dir/$device/$device"
    run_program windows "$dir/$device" "$KORVA_EXE" "020N-$device" 0123
    expect_exit "$dir/$device" 0
    expect_file "$dir/$device/korvin_$device" $'$C$\n'
    expect_file "$dir/$device/korvin2_$device" ""
    expect_file "$dir/$device/$device" plain
    expect_file "$dir/$device/stdout" "$WIN_BANNER****  Error opening $device  ****"$'\n\r'"****  Error opening $device  ****"$'\n\r'"****  error opening $device  ****"$'\r\n'
  done
  # The port errors read the same as on Linux, where nothing may stand at COM15.
  if [ ! -e /dev/ttyS14 ]; then
    local l=$work/missing_device/linux
    korva_files "$l" COM15 "$MESSAGE"
    run_program linux "$l" "$KORVA_BIN" 020N-COM15 0123
    expect_same_file "error output" "$dir/COM15/stderr" "$l/stderr"
  fi
}

# Ctrl-C (signal 2 becomes the console event) while KORVA waits for the call to connect.
case_interrupt() {
  local platform pids=()
  for platform in windows linux; do
    (
      local dir=$work/interrupt/$platform
      korva_files "$dir" COM16 "$MESSAGE"
      start_modem "$(modem_link "$platform" "$dir" COM16)" "$modem_scripts/dial_wait.script" \
        "$dir" || exit
      cd "$dir" || exit
      local start
      start=$(now_ms)
      # A background command of a script starts with the signal ignored.
      if [ "$platform" = windows ]; then
        env --default-signal=INT "$WINE" "$KORVA_EXE" 020N-COM16 0123 >stdout 2>stderr </dev/null &
      else
        env --default-signal=INT "$KORVA_BIN" 020N-COM16 0123 >stdout 2>stderr </dev/null &
      fi
      local korva=$! i
      # Past the dial and its 6 s pause: the program is reading the port.
      for i in $(seq 300); do
        grep -q "Calling phone number" stdout 2>/dev/null && break
        sleep 0.1
      done
      sleep 8
      kill -INT "$korva"
      local stopped
      stopped=$(now_ms)
      for i in $(seq 600); do
        kill -0 "$korva" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$korva" 2>/dev/null
      wait "$korva"
      echo $? >exit
      echo $(($(now_ms) - stopped)) >stop_ms
      echo $(($(now_ms) - start)) >ms
      stop_modem
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  local w=$work/interrupt/windows l=$work/interrupt/linux
  expect_exit "$w" 98
  expect_absent "$w/korvin_COM16"
  expect_file "$w/korvin2_COM16" ""
  expect_same_stdout "$w" "$l"
  expect_same_file "error output" "$w/stderr" "$l/stderr"
  # The line was released: voice mode left, then on hook.
  case $(commands_of "$w" | tail -2 | tr '\n' '|') in
    *'AT +FCLASS=0\r|AT H0\r|') ;;
    *) fail "the line was not released: $(commands_of "$w" | tail -3 | tr '\n' '|')" ;;
  esac
  expect_same_commands "$w" "$l"
  # The stop wakes the port's wait at once, as on Linux: not after its 2 s.
  [ "$(cat "$w/stop_ms")" -lt $(($(cat "$l/stop_ms") + 700)) ] ||
    fail "the stop took $(cat "$w/stop_ms") ms to end the run, $(cat "$l/stop_ms") ms on Linux"
}

# MELDRAX converts the prompt files that exist and names the missing ones.
case_meldrax() {
  local platform pids=()
  for platform in windows linux; do
    local dir=$work/meldrax/$platform
    mkdir -p "$dir"
    printf '\xff\x7f\x80\x00\x10\x03\xfe\x7e' >"$dir/zero"
    : >"$dir/star"
    printf '\x00' >"$dir/security"
    if [ "$platform" = windows ]; then
      run_program windows "$dir" "$MELDRAX_EXE" &
    else
      run_program linux "$dir" "$MELDRAX_BIN" &
    fi
    pids+=($!)
  done
  wait "${pids[@]}"
  local w=$work/meldrax/windows l=$work/meldrax/linux name expected
  expected=$'\r\n\n---  MELDRAX  V:1 UPDATE=030707   ---\n\n\r'
  for name in zero one two three four five six seven eight nine star verif1 verif2 security; do
    expected+="****  MELDRAX  Converting $name to 8-BIT LINEAR voice format"$'\n\r'
    case $name in
      zero | star | security) ;;
      *) expected+="****  Cannot open input file $name  ****"$'\n\r' ;;
    esac
  done
  expect_exit "$w" 0
  expect_file "$w/stdout" "$expected"
  expect_same_file "console output" "$w/stdout" "$l/stdout"
  expect_file "$w/zero" $'\x80\x80\xfd\x02\x41\x0e\x80\x7f'
  expect_file "$w/star" ""
  expect_file "$w/security" $'\x02'
  expect_absent "$w/one"
}

# korva-probe against a modem whose 131 is mu-law: the same findings and
# advice as on Linux, text and JSON; only the path of the port differs.
case_probe() {
  local platform pids=()
  printf 'profile = vendor-linear\n' >"$work/probe/modem.script"
  for platform in windows linux; do
    (
      local dir=$work/probe/$platform program=$PROBE_BIN
      [ "$platform" = windows ] && program=$PROBE_EXE
      korva_files "$dir" COM18 "$GREETING"
      start_modem "$(modem_link "$platform" "$dir" COM18)" "$work/probe/modem.script" "$dir" || exit
      run_program "$platform" "$dir" "$program" COM18
      mv "$dir/stdout" "$dir/text"
      mv "$dir/exit" "$dir/text_exit"
      run_program "$platform" "$dir" "$program" COM18 --json
      stop_modem
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  local w=$work/probe/windows l=$work/probe/linux
  expect_exit "$w" 0
  [ "$(cat "$w/text_exit")" = 0 ] || fail "text mode: exit code $(cat "$w/text_exit")"
  grep -q '"advice":{"speed_digit":"2","family":"+","baud":115200,"argument_string":"020N-COM18","compression":"128,8000","coding":"u8","rate":8000}' "$w/stdout" ||
    fail "the advice differs: $(head -c 600 "$w/stdout")"
  local f same_port='s/"path":"[^"]*"/"path":""/; s/opened [^ ]* exclusively/opened PORT exclusively/'
  for f in "$w/stdout" "$l/stdout" "$w/text" "$l/text"; do LC_ALL=C sed "$same_port" "$f" >"$f.cmp"; done
  expect_same_file "the JSON findings" "$w/stdout.cmp" "$l/stdout.cmp"
  expect_same_file "the text findings" "$w/text.cmp" "$l/text.cmp"
  tail -1 "$w/text" | grep -qx 'The modem can run KORVA once the problems above are mended.' ||
    fail "the last line is: $(tail -1 "$w/text")"
  [ "$(commands_of "$w" | tail -1)" = 'ATZ\r' ] || fail "no ATZ at the end: $(commands_of "$w" | tail -2)"
}

# korva-voice: the same files, texts and exit codes as the Linux build.
case_voice() {
  local out line
  out=$(WINE=$WINE bash "$here/voice.sh" "$VOICE_EXE" "$VOICE_BIN" "$work/voice") && return
  while IFS= read -r line; do fail "$line"; done <<<"$out"
}

# --- run ---------------------------------------------------------------------

# Every case sleeps most of its time, so they run side by side; each writes
# its failures to a file of its own. KORVA_WINE_CASES picks some of them.
# korva-voice's case keeps the processors busy: it runs once the timed runs are over.
read -r -a cases <<<"${KORVA_WINE_CASES:-platform_tests alert_call recording silent_modem missing_device interrupt meldrax probe voice}"
declare -A case_pid
for c in "${cases[@]}"; do
  [ "$c" = voice ] && wait "${case_pid[@]}"
  mkdir -p "$work/$c"
  (
    start=$(now_ms)
    "case_$c"
    echo $(($(now_ms) - start)) >"$work/$c/case_ms"
    printf '%s\n' "${failures[@]}" >"$work/$c/failures"
  ) &
  case_pid[$c]=$!
done

status=0
for c in "${cases[@]}"; do
  wait "${case_pid[$c]}"
  ms=$(cat "$work/$c/case_ms" 2>/dev/null || echo "?")
  detail=""
  [ -f "$work/$c/windows/ms" ] && detail=" (Windows run $(cat "$work/$c/windows/ms") ms)"
  [ -f "$work/$c/summary" ] && detail=" ($(cat "$work/$c/summary"))"
  if [ -s "$work/$c/failures" ] && [ -n "$(tr -d '\n' <"$work/$c/failures")" ]; then
    echo "FAIL $c in $ms ms$detail"
    sed 's/^/    /' "$work/$c/failures"
    status=1
  elif [ ! -f "$work/$c/failures" ]; then
    echo "FAIL $c: the case did not finish"
    status=1
  else
    echo "PASS $c in $ms ms$detail"
  fi
done
echo "Wine tests done in $(($(now_ms) - t0)) ms"
echo "not shown under Wine (tested on Linux only): exclusive open between two processes," \
  "modem-control lines, signal 15, the 15.6 ms timer tick, cancelling a blocked serial call"
exit $status
