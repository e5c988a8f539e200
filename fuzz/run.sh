#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a fixed time each, one after the
# other, and prints what each did.
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# BUILD_DIR is a build configured with -DZELK_FUZZ=ON (clang), the targets
# already built (cmake --build BUILD_DIR --target fuzz_targets). TARGETs are
# names such as patch_fuzz; all targets when none are given.
#
# The seeds in fuzz/corpus/<name>/ are only read; what the fuzzer finds goes
# to BUILD_DIR/fuzz-corpus/<name>/ and is reused by the next run. A crash,
# a time-out or a memory blow-up keeps its input under
# BUILD_DIR/fuzz-crashes/ (reproduce with: BUILD_DIR/fuzz/<name> <input>), the
# remaining targets still run, and the script exits with status 1.
set -u

usage() {
  echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
build=$1
seconds=$2
shift 2
case $seconds in '' | *[!0-9]*) usage ;; esac

src=$(cd "$(dirname "$0")" && pwd)
bin=$build/fuzz
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$bin"/*_fuzz; do
    [ -x "$f" ] && targets+=("$(basename "$f")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $bin; build them first: cmake --build $build --target fuzz_targets" >&2
  exit 2
fi

mkdir -p "$build/fuzz-crashes" "$build/fuzz-logs"
failed=0
for name in "${targets[@]}"; do
  exe=$bin/$name
  if [ ! -x "$exe" ]; then
    echo "$name: not built" >&2
    failed=1
    continue
  fi
  short=${name%_fuzz}
  corpus=$build/fuzz-corpus/$short
  mkdir -p "$corpus"
  seeds=()
  [ -d "$src/corpus/$short" ] && seeds=("$src/corpus/$short")
  # Targets that read JSON share one dictionary of its tokens and our keys.
  case $short in
    pull_response | version_info | ollama_replies | json_read) dictfile=$src/dicts/json.dict ;;
    *) dictfile=$src/dicts/$short.dict ;;
  esac
  dict=()
  [ -f "$dictfile" ] && dict=("-dict=$dictfile")
  log=$build/fuzz-logs/$short.log

  started=$SECONDS
  "$exe" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-crashes/$short-" ${dict[@]+"${dict[@]}"} \
    "$corpus" ${seeds[@]+"${seeds[@]}"} >"$log" 2>&1
  status=$?
  wall=$((SECONDS - started))

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  line="$name: ${execs:-?} executions in ${took:-$wall} s (${rate:-?}/s)"
  if [ $status -eq 0 ]; then
    echo "$line, no crash"
  else
    failed=1
    kept=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    pattern='ERROR: (AddressSanitizer|libFuzzer)|runtime error|fuzz check failed'
    reason=$(grep -m1 -E "$pattern" "$log")
    echo "$line, FAILED (status $status): ${reason:-see $log}"
    echo "  input kept at ${kept:-$build/fuzz-crashes/}; log $log"
  fi
done
exit $failed
