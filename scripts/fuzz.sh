#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each for FUZZ_SECONDS (60 by
# default), starting from its seeds (fuzz/corpus/) and every input found so far (fuzz/found/).
# A broken property, a sanitizer report, a timeout or running out of memory fails the run; the
# input that did it is kept under build-fuzz/findings/<target>/ and belongs in
# fuzz/found/<target>/, where tst_fuzz_regression replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
cxx=${FUZZ_CXX:-clang++-16}
targets=(${FUZZ_TARGETS:-reply_scanner decimal_number utf8 request_target map_address number_text csv_records geojson_scanner xml_track jt808_session})

cmake -S "$root/fuzz/libfuzzer" -B "$build" -DCMAKE_CXX_COMPILER="$cxx"
cmake --build "$build" -j "$jobs"

# Leaks are checked per input; UBSan stops at its first report, as in the sanitized suite.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
summary=()
for target in "${targets[@]}"; do
  work=$build/corpus/$target
  findings=$build/findings/$target
  log=$build/$target.log
  mkdir -p "$work" "$findings"
  corpora=("$work" "$root/fuzz/corpus/$target")
  [ -d "$root/fuzz/found/$target" ] && corpora+=("$root/fuzz/found/$target")

  echo "== fuzz_$target for ${seconds}s"
  status=0
  "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${corpora[@]}" >"$log" 2>&1 || status=$?

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$done_line")
  line=$(printf '%-16s execs %10s  cov %5s  ft %5s  corpus %s' \
           "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}")
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    line+="  FINDING (exit $status)"
    grep -E 'property broken|ERROR:|runtime error|SUMMARY|Test unit written' "$log" | head -20 || true
    echo "   full log: $log"
  fi
  summary+=("$line")
done

echo "== fuzzing summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found inputs that break a property: ${failed[*]}" >&2
  echo "copy each from $build/findings/<target>/ into fuzz/found/<target>/ under a name that" \
       "says what it is" >&2
  exit 1
fi
