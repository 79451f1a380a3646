#!/usr/bin/env node
// The reference side of bench_datum_pairs: gcoord 1.0.7 converting the same WGS-84 points, first
// taken into each source system by gcoord itself, for every pair of systems it offers. Started by
// the C++ benchmark with the points file it wrote; not meant to run alone.
//
//   node gcoord_pairs.js POINTS_FILE ROUNDS
//
// POINTS_FILE holds little-endian float64 pairs (longitude, latitude). Prints one JSON line:
// {"version": ..., "points": n, "pairs": [{"from": "WGS84", "to": "GCJ02", "perSecond": r}, ...]}.
"use strict";
const fs = require("fs");
const path = require("path");

const [file, roundsText] = process.argv.slice(2);
const gcoordDir = path.join(__dirname, "node_modules", "gcoord");
const gcoord = require(gcoordDir);
const version = require(path.join(gcoordDir, "package.json")).version;

const bytes = fs.readFileSync(file);
const values = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
const wgs = [];
for (let i = 0; i + 1 < values.length; i += 2)
    wgs.push([ values[i], values[i + 1] ]);

const systems = [ "WGS84", "GCJ02", "BD09", "BD09MC", "EPSG3857" ];
const pairs = [];
for (const from of systems) {
    const points = wgs.map((p) => (from === "WGS84" ? p : gcoord.transform(p, gcoord.WGS84, gcoord[from])));
    for (const to of systems) {
        if (to === from)
            continue;
        // The way a caller uses it: one call per point, a new array back each time.
        const round = () => {
            let checksum = 0;
            for (const p of points) {
                const r = gcoord.transform(p, gcoord[from], gcoord[to]);
                checksum += r[0] + r[1];
            }
            return checksum;
        };
        round(); // warm-up, so that the best round is the compiled code
        let best = Infinity;
        for (let r = 0; r < Number(roundsText); r++) {
            const start = process.hrtime.bigint();
            round();
            best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
        }
        pairs.push({from, to, perSecond : points.length / best});
    }
}
console.log(JSON.stringify({version, points : wgs.length, pairs}));
