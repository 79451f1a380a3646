#!/usr/bin/env bash
# corlune-convert against the Node peers, and its own throughput (CSV, GeoJSON, NMEA) and memory. Data is generated in
# ${TMPDIR:-/tmp}/corlune-bench-convert (never committed); gcoord 1.0.7 and coordtransform 2.1.2 are
# installed beside this script (node_modules/, not committed).
#   bench/convert/run.sh [ROWS]      default 1000000; BIG_MB=2000 sets the large CSV for memory
#   SECTIONS=geojson,nmea picks sections (default csv,geojson,nmea,memory); GEOJSON_MB=1000 sets
#   the size of the GeoJSON FeatureCollection (default 100); ROUNDS=5 the CSV rounds
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build}
rows=${1:-1000000}
big_mb=${BIG_MB:-2000}
geojson_mb=${GEOJSON_MB:-100}
sections=${SECTIONS:-csv,geojson,nmea,memory}
want() { [[ ",$sections," == *",$1,"* ]]; }
data=${TMPDIR:-/tmp}/corlune-bench-convert
mkdir -p "$data"

# Both in one install: a later --no-save install would remove the earlier package.
have() { node -p "require('$here/node_modules/$1/package.json').version" 2>/dev/null || true; }
if want csv && { [ "$(have gcoord)" != "1.0.7" ] || [ "$(have coordtransform)" != "2.1.2" ]; }; then
  npm install --prefix "$here" --no-save --no-package-lock gcoord@1.0.7 coordtransform@2.1.2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORLUNE_WERROR=ON
fi
cmake --build "$build" -j2 --target corlune-convert
convert="$build/cli/corlune-convert"

# Seconds of wall time and peak RSS (kB) of a command, from GNU time.
# Each starts with nothing left to write back from the one before: the peers leave their output
# to the kernel, whose write-back would otherwise slow the next command's.
measure() {
  sync
  /usr/bin/time -f '%e %M' -o "$data/time.txt" "$@" > /dev/null
  cat "$data/time.txt"
}

csv="$data/points-$rows.csv"
if { want csv || want memory; } && [ ! -f "$csv" ]; then
  awk -v n="$rows" 'BEGIN { srand(7); print "id,lng,lat,name";
    for (i = 0; i < n; i++) printf "%d,%.6f,%.6f,p%d\n", i, 73 + rand() * 62, 18 + rand() * 35, i }' > "$csv"
fi
if want csv; then
echo "CSV, $rows WGS-84 points to BD-09, file to file ($(du -m "$csv" | cut -f1) MB)"
# The machine's speed drifts from minute to minute: the three take turns, ROUNDS times (default
# 5), and the median of each is compared.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rounds=${ROUNDS:-5}
: > "$data/ours.txt"; : > "$data/plain.txt"; : > "$data/gc.txt"; : > "$data/ct.txt"
for ((i = 0; i < rounds; i++)); do
  measure "$convert" --quiet "$csv" -o "$data/ours.csv" | cut -d' ' -f1 >> "$data/ours.txt"
  # Standard output redirected to the file, as the peers write theirs: no fsync, no rename.
  measure sh -c 'exec "$1" --quiet "$2" > "$3"' sh "$convert" "$csv" "$data/ours-stdout.csv" |
    cut -d' ' -f1 >> "$data/plain.txt"
  measure node "$here/peer.js" gcoord "$csv" "$data/gcoord.csv" | cut -d' ' -f1 >> "$data/gc.txt"
  measure node "$here/peer.js" coordtransform "$csv" "$data/ct.csv" | cut -d' ' -f1 >> "$data/ct.txt"
done
ours=$(median < "$data/ours.txt"); plain=$(median < "$data/plain.txt")
gc=$(median < "$data/gc.txt"); ct=$(median < "$data/ct.txt")
awk -v r="$rows" -v o="$ours" -v p="$plain" -v g="$gc" -v c="$ct" -v n="$rounds" 'BEGIN {
  printf "  medians of %d rounds\n", n;
  printf "  corlune-convert  %6.2f s  %5.2f M rows/s\n", o, r / o / 1e6;
  printf "    > file         %6.2f s  %5.2f M rows/s (standard output, without -o'"'"'s fsync)\n", p, r / p / 1e6;
  printf "  gcoord 1.0.7     %6.2f s  (corlune-convert %.1fx faster)\n", g, g / o;
  printf "  coordtransform   %6.2f s  (corlune-convert %.1fx faster)\n", c, c / o }'
fi

if want geojson; then
geojson="$data/layer.geojson"
[ "$geojson_mb" = 100 ] || geojson="$data/layer-$geojson_mb.geojson"
if [ ! -f "$geojson" ]; then
  awk -v limit="$((geojson_mb * 1000000))" 'BEGIN { srand(3); printf "{\"type\":\"FeatureCollection\",\"features\":[\n"; size = 0;
    for (i = 0; size < limit; i++) {
      line = sprintf("%s{\"type\":\"Feature\",\"id\":%d,\"properties\":{\"name\":\"road %d\"},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[", i ? ",\n" : "", i, i);
      n = 2 + int(rand() * 18);
      for (j = 0; j < n; j++) line = line sprintf("%s[%.6f,%.6f]", j ? "," : "", 73 + rand() * 62, 18 + rand() * 35);
      line = line "]}}"; printf "%s", line; size += length(line) }
    print "\n]}" }' > "$geojson"
fi
mb=$(awk -v b="$(stat -c %s "$geojson")" 'BEGIN { printf "%.1f", b / 1e6 }')
read -r gj gj_rss < <(measure "$convert" --quiet "$geojson" -o "$data/ours.geojson")
awk -v m="$mb" -v t="$gj" -v k="$gj_rss" 'BEGIN {
  printf "GeoJSON FeatureCollection, %s MB: %.2f s, %.0f MB/s, peak RSS %.0f MB\n", m, t, m / t, k / 1024 }'
fi

if want nmea; then
nmea="$data/drive.nmea"
if [ ! -f "$nmea" ]; then
  python3 - "$nmea" <<'PY'
import sys
def line(body):
    x = 0
    for c in body.encode():
        x ^= c
    return "$%s*%02X\r\n" % (body, x)
with open(sys.argv[1], "w", newline="") as f:
    size, i = 0, 0
    while size < 100_000_000:
        t = "%02d%02d%02d.00" % (i // 3600 % 24, i // 60 % 60, i % 60)
        lat = "%02d%07.4f" % (22 + i % 10, (i * 0.37) % 60)
        lon = "%03d%07.4f" % (113 + i % 10, (i * 0.53) % 60)
        text = (line("GNRMC,%s,A,%s,N,%s,E,0.5,12.0,020315,,,A" % (t, lat, lon)) +
                line("GNGGA,%s,%s,N,%s,E,1,12,0.8,35.2,M,-2.5,M,," % (t, lat, lon)) +
                line("GPGSV,1,1,04,05,40,083,46,07,12,200,38,13,65,310,44,30,20,045,40"))
        f.write(text)
        size += len(text)
        i += 1
PY
fi
mb=$(awk -v b="$(stat -c %s "$nmea")" 'BEGIN { printf "%.1f", b / 1e6 }')
read -r nm _ < <(measure "$convert" --quiet "$nmea" -o "$data/ours.nmea")
awk -v m="$mb" -v t="$nm" 'BEGIN { printf "NMEA log, %s MB: %.2f s, %.0f MB/s\n", m, t, m / t }'
fi

if want memory; then
# Memory as the input grows: a 20 MB CSV against a large one made of the same rows.
small="$data/small.csv"
head -c 20000000 "$csv" | sed '$d' > "$small"
bigcsv="$data/big.csv"
if [ ! -f "$bigcsv" ] || [ "$(du -m "$bigcsv" | cut -f1)" -lt "$big_mb" ]; then
  head -n 1 "$small" > "$bigcsv"
  body="$data/body.csv"
  tail -n +2 "$small" > "$body"
  while [ "$(du -m "$bigcsv" | cut -f1)" -lt "$big_mb" ]; do cat "$body" >> "$bigcsv"; done
  rm -f "$body"
fi
read -r _ small_rss < <(measure "$convert" --quiet "$small" -o "$data/small-out.csv")
read -r big_t big_rss < <(measure "$convert" --quiet "$bigcsv" -o "$data/big-out.csv")
rm -f "$data/big-out.csv"
awk -v s="$small_rss" -v b="$big_rss" -v t="$big_t" -v m="$(du -m "$bigcsv" | cut -f1)" 'BEGIN {
  printf "Peak RSS: 20 MB CSV %.1f MB, %d MB CSV %.1f MB (%.2fx) in %.1f s\n", s / 1024, m, b / 1024, b / s, t }'
fi
