#!/usr/bin/env bash
# Installs gcoord 1.0.7 beside this script (node_modules/, not committed), builds the benchmark and
# runs both benchmarks. Arguments go to the first: [POINTS [ROUNDS]].
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-offline}

installed=$(node -p "require('$here/node_modules/gcoord/package.json').version" 2>/dev/null || true)
if [ "$installed" != "1.0.7" ]; then
  npm install --prefix "$here" --no-save --no-package-lock gcoord@1.0.7
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORLUNE_WERROR=ON
fi
cmake --build "$build" -j2 --target bench_offline_conversion bench_datum_pairs
"$build/bench/offline/bench_offline_conversion" "$@"
echo
"$build/bench/offline/bench_datum_pairs"
