#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer and runs it. Any
# report fails the run: a memory error, undefined behaviour, or a leak that no third-party
# suppression covers.
#
# Tests labelled "webengine" run apart, with two allowances for the engine's own code: Chromium
# frees some objects through a base-class pointer of another size (ASan's new-delete-type-
# mismatch, reported from inside libQt6WebEngineCore), and it keeps its singletons to the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ASAN_BUILD_DIR:-$root/build-asan}
jobs=${JOBS:-$(nproc)}
supp=$root/scripts/sanitizers

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORLUNE_WERROR=ON \
      -DCORLUNE_SANITIZE=ON -DCORLUNE_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"

asan_common=detect_leaks=1:halt_on_error=1:check_initialization_order=1:detect_stack_use_after_return=1
# The read-back soak has had its long run in the normal suite; here it runs for a minute.
export SOAK_SECONDS=${SANITIZED_SOAK_SECONDS:-60}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp
ctest_args=(--test-dir "$build" --output-on-failure --timeout 900)

# Every test that opens a window loads Mesa's GL driver through the xcb platform, not only those
# of the web engine. The driver is unloaded at exit before LeakSanitizer looks, and what its
# globals still point to then shows as leaked from an unknown module. Preloaded, the driver stays
# mapped and its pointers are seen; the ASan runtime need not come first for that.
resident=()
for lib in /usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so; do
  [ -e "$lib" ] && resident+=("$lib")
done
preload=$(IFS=:; echo "${resident[*]}")

status=0
echo "== sanitized suite, without the web engine"
LD_PRELOAD="$preload" \
ASAN_OPTIONS=$asan_common:verify_asan_link_order=0 \
LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0 \
  "$root/scripts/with-display.sh" ctest "${ctest_args[@]}" --no-tests=error -LE webengine ||
  status=1

echo "== sanitized suite, web engine tests"
cat "$supp/lsan.supp" "$supp/lsan-webengine.supp" > "$build/lsan-webengine.supp"
LD_PRELOAD="$preload" \
ASAN_OPTIONS=$asan_common:new_delete_type_mismatch=0:verify_asan_link_order=0 \
LSAN_OPTIONS=suppressions=$build/lsan-webengine.supp:print_suppressions=0 \
  "$root/scripts/with-display.sh" ctest "${ctest_args[@]}" --no-tests=ignore -L webengine ||
  status=1
exit $status
