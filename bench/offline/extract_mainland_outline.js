#!/usr/bin/env node
// Writes conversion/MainlandChinaOutline.cpp: the outline of mainland China (Hainan and the larger
// coastal islands included; Hong Kong, Macao and Taiwan excluded) as a small vertex table.
//
// Source: Natural Earth 1:10m Admin 0 countries, version 4.1.0 (public domain), as redistributed in
// TopoJSON by the npm package world-atlas 2.0.2 (countries-10m.json, feature id "156"). Natural
// Earth keeps Hong Kong ("344"), Macao ("446") and Taiwan ("158") as features of their own, so
// China's feature already leaves them out; this script checks that it still does after
// simplification.
//
// Usage (the data package stays outside the repository):
//   mkdir -p /tmp/ne && npm install --prefix /tmp/ne --no-save world-atlas@2.0.2
//   node bench/offline/extract_mainland_outline.js \
//       /tmp/ne/node_modules/world-atlas/countries-10m.json conversion/MainlandChinaOutline.cpp
//
// Simplification: islands under MIN_ISLAND_AREA_DEG2 are dropped; every other ring is simplified
// with Douglas-Peucker at TOLERANCE_DEG, except around the Pearl River mouth (PRD_BOX), where the
// land borders with Hong Kong and Macao keep every source vertex: there a kilometre of drift would
// move the offset border across streets that people actually stand on.
"use strict";
const fs = require("fs");

const TOLERANCE_DEG = 0.01;         // about 1 km
const MIN_ISLAND_AREA_DEG2 = 0.004; // about 45 km²; smaller islets are left out
const PRD_BOX = {
    minLon : 113.3,
    maxLon : 114.6,
    minLat : 21.9,
    maxLat : 22.95
};
const DECIMALS = 4; // the source is quantised to 0.0036° x 0.0017°, so more digits carry nothing

const [inputPath, outputPath] = process.argv.slice(2);
if (!inputPath || !outputPath) {
    console.error("usage: extract_mainland_outline.js countries-10m.json MainlandChinaOutline.cpp");
    process.exit(2);
}
const topology = JSON.parse(fs.readFileSync(inputPath, "utf8"));

// TopoJSON: arcs are delta-encoded quantised positions; a negative index means the arc reversed.
const [sx, sy] = topology.transform.scale;
const [tx, ty] = topology.transform.translate;
const arcs = topology.arcs.map((arc) => {
    let x = 0, y = 0;
    return arc.map(([ dx, dy ]) => {
        x += dx;
        y += dy;
        return [ x * sx + tx, y * sy + ty ];
    });
});
const arcAt = (i) => (i >= 0 ? arcs[i] : arcs[~i].slice().reverse());
function ringOf(arcIndexes) {
    const ring = [];
    for (const i of arcIndexes) {
        const a = arcAt(i);
        ring.push(...(ring.length ? a.slice(1) : a));
    }
    return ring; // closed: first vertex repeated at the end
}
function polygonsOf(id) {
    const g = topology.objects.countries.geometries.find((x) => x.id === id);
    if (!g)
        throw new Error(`feature ${id} not found`);
    const polys = g.type === "Polygon" ? [ g.arcs ] : g.arcs;
    return polys.map((p) => p.map(ringOf));
}
const area = (r) => {
    let s = 0;
    for (let i = 0; i + 1 < r.length; i++)
        s += r[i][0] * r[i + 1][1] - r[i + 1][0] * r[i][1];
    return Math.abs(s / 2);
};
const inPrd = ([ x, y ]) =>
    x >= PRD_BOX.minLon && x <= PRD_BOX.maxLon && y >= PRD_BOX.minLat && y <= PRD_BOX.maxLat;

function distanceToSegment([ px, py ], [ ax, ay ], [ bx, by ]) {
    const dx = bx - ax, dy = by - ay;
    const len2 = dx * dx + dy * dy;
    let t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = Math.max(0, Math.min(1, t));
    return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}
// Douglas-Peucker on an open run of vertices, keeping both ends and every vertex inside PRD_BOX.
function simplifyRun(run) {
    const keep = new Array(run.length).fill(false);
    keep[0] = keep[run.length - 1] = true;
    run.forEach((v, i) => {
        if (inPrd(v))
            keep[i] = true;
    });
    const stack = [ [ 0, run.length - 1 ] ];
    while (stack.length) {
        const [a, b] = stack.pop();
        let worst = -1, worstDist = 0;
        for (let i = a + 1; i < b; i++) {
            const d = keep[i] ? Infinity : distanceToSegment(run[i], run[a], run[b]);
            if (d > worstDist) {
                worstDist = d;
                worst = i;
            }
        }
        if (worst >= 0 && worstDist > TOLERANCE_DEG) {
            keep[worst] = true;
            stack.push([ a, worst ], [ worst, b ]);
        }
    }
    return run.filter((_, i) => keep[i]);
}
function simplifyRing(closed) {
    // Split the closed ring at its vertex farthest from the first so that both halves are open
    // runs.
    const first = closed[0];
    let far = 1;
    closed.forEach((v, i) => {
        if (Math.hypot(v[0] - first[0], v[1] - first[1]) >
            Math.hypot(closed[far][0] - first[0], closed[far][1] - first[1]))
            far = i;
    });
    const a = simplifyRun(closed.slice(0, far + 1));
    const b = simplifyRun(closed.slice(far));
    return a.concat(b.slice(1, -1)); // open ring: the last vertex joins back to the first
}

const round = (v) => Number(v.toFixed(DECIMALS));
const china = polygonsOf("156");
const kept = china
                 .map((p) => p[0]) // exterior rings; China's feature has no holes
                 .filter((r) => area(r) >= MIN_ISLAND_AREA_DEG2)
                 .sort((p, q) => area(q) - area(p))
                 .map(simplifyRing)
                 .map((r) => r.map(([ x, y ]) => [round(x), round(y)]));

function insideRings(rings, [ px, py ]) {
    let inside = false;
    for (const r of rings)
        for (let i = 0, j = r.length - 1; i < r.length; j = i++) {
            const [xi, yi] = r[i], [ xj, yj ] = r[j];
            if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi)
                inside = !inside;
        }
    return inside;
}

// Checks: nothing of Hong Kong, Macao or Taiwan may fall inside the simplified outline, and what
// the source has inside China must stay inside. Points near China's source border are let off by
// the distance that rounding (near Hong Kong and Macao) or simplification (elsewhere) may move it.
const openRings = (id) => polygonsOf(id).map((p) => p[0].slice(0, -1));
const chinaEdges = china.flatMap((p) => p[0].slice(1).map((v, i) => [p[0][i], v]));
const nearChinaBorder = (pt, within) =>
    chinaEdges.some(([ a, b ]) => distanceToSegment(pt, a, b) <= within);
function sampleGrid(rings, step) {
    const pts = [];
    for (const r of rings) {
        const xs = r.map((v) => v[0]), ys = r.map((v) => v[1]);
        for (let x = Math.min(...xs); x <= Math.max(...xs); x += step)
            for (let y = Math.min(...ys); y <= Math.max(...ys); y += step)
                if (insideRings([ r ], [ x, y ]))
                    pts.push([ x, y ]);
    }
    return pts;
}
let failed = false;
for (const [id, name] of [[ "344", "Hong Kong" ], [ "446", "Macao" ], [ "158", "Taiwan" ]]) {
    const samples = sampleGrid(openRings(id), id === "158" ? 0.02 : 0.002);
    const leaked = samples.filter((p) => insideRings(kept, p));
    const wrong = leaked.filter((p) => !nearChinaBorder(p, 10 ** -DECIMALS));
    console.log(`${name}: ${samples.length} sample points, ${leaked.length} inside the outline ` +
                `(${wrong.length} farther than the rounding from China's border)`);
    if (wrong.length)
        failed = true;
}
const chinaSamples = sampleGrid([ openRings("156")[0] ], 0.25);
const lost = chinaSamples.filter((p) => !insideRings(kept, p));
const wrongLost = lost.filter((p) => !nearChinaBorder(p, TOLERANCE_DEG));
console.log(`mainland: ${chinaSamples.length} sample points, ${lost.length} outside the outline ` +
            `(${wrongLost.length} farther than the tolerance from the border)`);
if (wrongLost.length)
    failed = true;
if (failed) {
    console.error("outline check failed; nothing written");
    process.exit(1);
}

const vertexCount = kept.reduce((n, r) => n + r.length, 0);
const lines = [];
lines.push(
    "// Generated by bench/offline/extract_mainland_outline.js; regenerate rather than edit.");
lines.push("//");
lines.push(
    "// Mainland China for the GCJ-02 offset. Source: Natural Earth 1:10m Admin 0 countries,");
lines.push(
    "// version 4.1.0, public domain, as shipped in TopoJSON by the npm package world-atlas 2.0.2");
lines.push(
    "// (countries-10m.json, feature 156). Hong Kong, Macao and Taiwan are features of their own");
lines.push("// there and stay outside.");
lines.push(`// Simplified: islands under ${
    MIN_ISLAND_AREA_DEG2} square degrees dropped, the rest by Douglas-Peucker`);
lines.push(`// at ${TOLERANCE_DEG} degrees, except in ${PRD_BOX.minLon}..${PRD_BOX.maxLon} E, ${
    PRD_BOX.minLat}..${PRD_BOX.maxLat} N (the borders with`);
lines.push("// Hong Kong and Macao), where every source vertex is kept.");
lines.push(
    `// ${kept.length} rings, ${vertexCount} vertices, largest first (the mainland, then Hainan).`);
lines.push("");
lines.push('#include "MainlandChinaOutline.h"');
lines.push("");
lines.push("namespace corlune::mainland {");
lines.push("namespace {");
lines.push("// clang-format off");
lines.push("constexpr OutlineVertex kVertices[] = {");
for (const r of kept) {
    const cells = r.map(([ x, y ]) => `{${x.toFixed(DECIMALS)},${y.toFixed(DECIMALS)}}`);
    for (let i = 0; i < cells.length; i += 6)
        lines.push("    " + cells.slice(i, i + 6).join(", ") + ",");
}
lines.push("};");
lines.push("constexpr OutlineRing kRings[] = {");
let start = 0;
for (const r of kept) {
    lines.push(`    {${start}, ${r.length}},`);
    start += r.length;
}
lines.push("};");
lines.push("// clang-format on");
lines.push("} // namespace");
lines.push("");
lines.push("std::span<const OutlineVertex> outlineVertices() {");
lines.push("    return kVertices;");
lines.push("}");
lines.push("std::span<const OutlineRing> outlineRings() {");
lines.push("    return kRings;");
lines.push("}");
lines.push("");
lines.push("} // namespace corlune::mainland");
fs.writeFileSync(outputPath, lines.join("\n") + "\n");
console.log(`wrote ${outputPath}: ${kept.length} rings, ${vertexCount} vertices`);
