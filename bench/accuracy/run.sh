#!/usr/bin/env bash
# The accuracy figures' costs: the live form's per fix with 100,000 fixes held, and
# corlune-convert --accuracy on a 100 MB NMEA log against converting the same log.
# The log (a still receiver, 1 Hz, RMC GGA GSA GSV, a few epochs without a fix) is generated
# in ${TMPDIR:-/tmp}/corlune-bench-accuracy, never committed.
#   bench/accuracy/run.sh [MB]     default 100; ROUNDS=3 the rounds whose medians are shown
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build}
mb=${1:-100}
rounds=${ROUNDS:-3}
data=${TMPDIR:-/tmp}/corlune-bench-accuracy
mkdir -p "$data"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORLUNE_WERROR=ON
fi
cmake --build "$build" -j2 --target corlune-convert bench_accuracy_update bench_live_accuracy
convert="$build/cli/corlune-convert"

"$build/bench/accuracy/bench_accuracy_update"
"$build/bench/accuracy/bench_live_accuracy"

log="$data/still-$mb.nmea"
if [ ! -f "$log" ]; then
  python3 - "$log" "$mb" <<'PY'
import random, sys
def line(body):
    x = 0
    for c in body.encode():
        x ^= c
    return "$%s*%02X\r\n" % (body, x)
def ddmm(degrees, width):
    d = int(degrees)
    return "%0*d%07.4f" % (width, d, (degrees - d) * 60)
random.seed(25)
lat0, lon0 = 39.909230, 116.397428
with open(sys.argv[1], "w", newline="") as f:
    size, i, limit = 0, 0, int(sys.argv[2]) * 1_000_000
    while size < limit:
        t = "%02d%02d%02d.00" % (i // 3600 % 24, i // 60 % 60, i % 60)
        lat = lat0 + random.gauss(0, 3) / 111320
        lon = lon0 + random.gauss(0, 3) / 85390
        ok = i % 500 != 499
        text = (line("GNRMC,%s,%s,%s,N,%s,E,0.1,0.0,170326,,,%s" % (t, "A" if ok else "V",
                      ddmm(lat, 2), ddmm(lon, 3), "A" if ok else "N")) +
                line("GNGGA,%s,%s,N,%s,E,%d,12,0.8,35.2,M,-8.5,M,," % (t, ddmm(lat, 2),
                      ddmm(lon, 3), 1 if ok else 0)) +
                line("GNGSA,A,3,05,07,13,30,,,,,,,,,1.5,0.8,1.2,1") +
                line("GPGSV,1,1,04,05,40,083,46,07,12,200,38,13,65,310,44,30,20,045,40,1"))
        f.write(text)
        size += len(text)
        i += 1
PY
fi
bytes=$(stat -c %s "$log")

# The median of ROUNDS wall times of a command, its standard output thrown away, with the CPU
# time (user + system, all threads) of the last round: on a busy machine the wall time says how
# many cores were free, the CPU time what the work cost.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {
  : > "$data/times.txt"
  for ((i = 0; i < rounds; i++)); do
    /usr/bin/time -f '%e %M %U %S' -o "$data/time.txt" "$@" > /dev/null
    cut -d' ' -f1 < "$data/time.txt" >> "$data/times.txt"
  done
  local t rss cpu
  t=$(median < "$data/times.txt")
  rss=$(cut -d' ' -f2 < "$data/time.txt")
  cpu=$(awk '{ print $3 + $4 }' < "$data/time.txt")
  awk -v b="$bytes" -v t="$t" -v r="$rss" -v c="$cpu" -v what="$label" \
    'BEGIN { printf "  %-36s %6.2f s %5.0f MB/s  CPU %5.2f s  peak %d MB\n", what, t, b / 1e6 / t, c, r / 1024 }'
}
echo "NMEA log of a still receiver, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB, median of $rounds:"
label="conversion to BD-09 (the log)";     timed "$convert" --quiet "$log"
label="conversion to a CSV of its fixes";  timed "$convert" --quiet --nmea-output csv "$log"
label="--accuracy, reference in WGS-84";   timed "$convert" --quiet --accuracy 116.397428,39.909230 "$log"
label="--accuracy, reference in BD-09";    timed "$convert" --quiet --accuracy 116.409972,39.915106,bd09 "$log"
label="--accuracy --from gcj02";           timed "$convert" --quiet --from gcj02 --accuracy 116.397428,39.909230 "$log"
"$convert" --quiet --accuracy 116.397428,39.909230 "$log"
