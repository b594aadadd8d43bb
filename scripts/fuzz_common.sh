# shellcheck shell=bash
# Shared by fuzz.sh and fuzz_explore.sh: the fuzz build and the flags every
# fuzz run takes. Sourced from the top of the tree.
fuzz_root=$PWD
fuzz_dir=build/fuzz
fuzz_targets="fuzz_response_reader fuzz_keys fuzz_record_scan fuzz_voice_files fuzz_params fuzz_whole_run"

fuzz_build() {
  bash scripts/install_deps.sh build fuzz
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_FUZZ=ON \
    -DKORVA_WERROR=ON -DKORVA_TESTS=OFF -DKORVA_BENCH=OFF >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$fuzz_dir" -j"${JOBS:-2}" --target $fuzz_targets
}

# Inputs are kept as small as their target needs: longer ones buy nothing but time.
fuzz_max_len() {
  case $1 in
    fuzz_keys | fuzz_params) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

# Runs target $1 with the flags every run takes and the further arguments;
# the output goes to the file $2. The target runs under the command in
# fuzz_wrap, when there is one. Paths are absolute: the whole-run target works
# in a directory of its own.
fuzz_wrap=()
fuzz_run() {
  local target=$1 log=$2
  shift 2
  (cd "$fuzz_dir" && "${fuzz_wrap[@]}" ./fuzz/"$target" -max_len="$(fuzz_max_len "$target")" -timeout=30 \
     -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$fuzz_root/$fuzz_dir/" "$@" \
     >"$log" 2>&1)
}

# What a run did, and on a finding the end of its output.
fuzz_report() {
  local target=$1 log=$2 status=$3
  grep -E "stat::number_of_executed_units|stat::new_units_added|DONE|SUMMARY|ERROR:|==== whole run" \
    "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -80 "$log"
    echo "fuzzing found a fault in $target (the input is in $fuzz_dir/)"
    return 1
  fi
}

# Seconds since $1 (a `date +%s.%N` reading), one decimal.
fuzz_since() {
  awk -v from="$1" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }'
}
