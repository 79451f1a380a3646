#!/usr/bin/env node
// The reference side of bench_offline_conversion: gcoord 1.0.7 converting the same WGS-84 points
// to BD-09. Started by the C++ benchmark with the points file it wrote; not meant to run alone.
//
//   node gcoord_bench.js POINTS_FILE ROUNDS SAMPLES
//
// POINTS_FILE holds little-endian float64 pairs (longitude, latitude). Prints one JSON line:
// {"version": ..., "points": n, "bestSeconds": s, "perSecond": r, "samples": [[lon, lat], ...]},
// the samples being gcoord's results for the first SAMPLES points.
"use strict";
const fs = require("fs");
const path = require("path");

const [file, roundsText, samplesText] = process.argv.slice(2);
const gcoordDir = path.join(__dirname, "node_modules", "gcoord");
const gcoord = require(gcoordDir);
const version = require(path.join(gcoordDir, "package.json")).version;

const bytes = fs.readFileSync(file);
const values = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
const points = [];
for (let i = 0; i + 1 < values.length; i += 2)
    points.push([ values[i], values[i + 1] ]);

// The way a caller uses it: one call per point, a new array back each time.
function round() {
    let checksum = 0;
    for (const p of points) {
        const r = gcoord.transform(p, gcoord.WGS84, gcoord.BD09);
        checksum += r[0] + r[1];
    }
    return checksum;
}

round(); // warm-up, so that the best round is the compiled code
let best = Infinity;
let checksum = 0;
for (let r = 0; r < Number(roundsText); r++) {
    const start = process.hrtime.bigint();
    checksum += round();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    best = Math.min(best, seconds);
}
const samples =
    points.slice(0, Number(samplesText)).map((p) => gcoord.transform(p, gcoord.WGS84, gcoord.BD09));
console.log(JSON.stringify({
    version,
    points : points.length,
    bestSeconds : best,
    perSecond : points.length / best,
    checksum,
    samples,
}));
