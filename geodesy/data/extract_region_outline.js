#!/usr/bin/env node
// Writes one of the engine's region outlines as a small vertex table beside this script: the
// GCJ-02 region, mainland China with Hong Kong and Macao (Gcj02RegionOutline.cpp), or the Baidu
// region, with Taiwan too (BaiduRegionOutline.cpp). The region is the members' land (Hainan and
// the other islands included) plus the sea within SEA_KM of it, that sea being split with
// neighbours by distance: a point at sea belongs to the region when it lies nearer the members'
// land than the neighbour's. The sea matters because ports, beaches and reclaimed land (Shekou,
// Quanzhou's waterfront, Shantou's harbour) lie outside the land outline of a 1:10m map.
//
// Source: Natural Earth 1:10m Admin 0 countries, version 4.1.0 (public domain), as redistributed in
// TopoJSON by the npm package world-atlas 2.0.2 (countries-10m.json; China is feature "156").
// Natural Earth keeps Hong Kong ("344"), Macao ("446") and Taiwan ("158", with Kinmen and Matsu) as
// features of their own.
//
// Usage; the packages stay in a scratch folder outside the repository:
//   mkdir -p /tmp/ne && cd /tmp/ne && npm install --no-save --no-package-lock world-atlas@2.0.2 \
//       @turf/buffer@7.4.0 @turf/difference@7.4.0 @turf/union@7.4.0 @turf/helpers@7.4.0 \
//       @turf/bbox-clip@7.4.0
//   node geodesy/data/extract_region_outline.js /tmp/ne geodesy/data/Gcj02RegionOutline.cpp gcj02
//   node geodesy/data/extract_region_outline.js /tmp/ne geodesy/data/BaiduRegionOutline.cpp baidu
//
// Simplification: Douglas-Peucker at TOLERANCE_DEG on every ring, except inside PRD_BOX around the
// Pearl River mouth, where the borders with Hong Kong and Macao keep every vertex. The script then
// checks the result (see "Checks") and writes nothing when a check fails. Takes some minutes.
"use strict";
const fs = require("fs");
const path = require("path");

const SEA_KM = 10;
const SPLIT_RADII_KM = [ 0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9 ]; // steps of the split with neighbours
const BUFFER_STEPS = 4;                                    // segments per quarter circle
const TOLERANCE_DEG = 0.01;                                // about 1 km
const PRD_BOX = [ 113.3, 21.9, 114.6, 22.95 ];             // min lon, min lat, max lon, max lat
const NEAR_CHINA_BOX = [ 72.5, 17.5, 136.0, 54.5 ];        // neighbours are clipped to this
const DECIMALS = 4;                                        // about 10 m
// Neighbours whose coast lies within SEA_KM of China's, so that the sea between is shared.
const SEA_NEIGHBOURS =
    new Set([ "344", "446", "158", "408", "704" ]); // HK, Macao, Taiwan, DPRK, Vietnam

// Which region: "gcj02" (mainland China with Hong Kong and Macao: where GCJ-02 shifts) or "baidu"
// (with Taiwan, Kinmen and Matsu too: where Baidu shifts).
const REGIONS = {
    gcj02 : {members : [ "156", "344", "446" ], namespace : "corlune::geodesy::gcj02",
             header : "RegionOutlines.h", text : "the land of mainland China, Hong Kong and Macao"},
    baidu : {members : [ "156", "344", "446", "158" ], namespace : "corlune::geodesy::baidu",
             header : "RegionOutlines.h",
             text : "the land of mainland China, Hong Kong, Macao and Taiwan (Kinmen and Matsu too)"},
};
const [scratchDir, outputPath, regionName] = process.argv.slice(2);
const REGION = REGIONS[regionName];
if (!scratchDir || !outputPath || !REGION) {
    console.error("usage: extract_region_outline.js SCRATCH_DIR OUTPUT.cpp gcj02|baidu");
    process.exit(2);
}
const MEMBERS = new Set(REGION.members);
const need = (name) => {
    const m = require(path.join(path.resolve(scratchDir), "node_modules", name));
    return m.default || m;
};
const buffer = need("@turf/buffer");
const difference = need("@turf/difference");
const union = need("@turf/union");
const bboxClip = need("@turf/bbox-clip");
const {featureCollection, multiPolygon} = need("@turf/helpers");
const topology = JSON.parse(fs.readFileSync(
    path.join(path.resolve(scratchDir), "node_modules", "world-atlas", "countries-10m.json"),
    "utf8"));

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
const geometries = topology.objects.countries.geometries.filter((g) => g.arcs);
const polygonsOf = (g) => (g.type === "Polygon" ? [ g.arcs ] : g.arcs).map((p) => p.map(ringOf));
const polygonsOfFeature = (f) =>
    f.geometry.type === "Polygon" ? [ f.geometry.coordinates ] : f.geometry.coordinates;
function clipped(polygons, box) {
    const f = bboxClip(multiPolygon(polygons), box);
    const kept =
        polygonsOfFeature(f).map((p) => p.filter((r) => r.length >= 4)).filter((p) => p.length);
    return kept.length ? multiPolygon(kept) : null;
}
const expand = ([ a, b, c, d ], by) => [a - by, b - by, c + by, d + by];
function boxOf(polygons) {
    const box = [ Infinity, Infinity, -Infinity, -Infinity ];
    for (const p of polygons)
        for (const [x, y] of p[0]) {
            box[0] = Math.min(box[0], x);
            box[1] = Math.min(box[1], y);
            box[2] = Math.max(box[2], x);
            box[3] = Math.max(box[3], y);
        }
    return box;
}
const bufferKm = (f, km) => buffer(f, km, {units : "kilometers", steps : BUFFER_STEPS});
const minus = (a, b) => (a && b ? difference(featureCollection([ a, b ])) : a);
const plus = (a, b) => (a && b ? union(featureCollection([ a, b ])) : a || b);

// ---- The region ---------------------------------------------------------------------------------
// The members' land as one: shared borders (Shenzhen and Hong Kong, Zhuhai and Macao) vanish.
let memberLand = null;
for (const id of REGION.members)
    memberLand = plus(memberLand, multiPolygon(polygonsOf(geometries.find((g) => g.id === id))));
// Natural Earth's 1:10m Taiwan lacks the Matsu Islands (its nearest vertex lies 1.5 degrees away,
// and they are 18 km off the mainland's coast, beyond its sea): the Baidu region adds them by hand,
// as the box around Nangan, Beigan, Juguang and Dongyin, the one piece not from the data.
const MATSU_BOX = [ 119.88, 25.92, 120.55, 26.42 ];
if (MEMBERS.has("158")) {
    const [a, b, c, d] = MATSU_BOX;
    memberLand = plus(memberLand, multiPolygon([ [ [ [a, b], [c, b], [c, d], [a, d], [a, b] ] ] ]));
}
const chinaPolygons = polygonsOfFeature(memberLand);
const china = multiPolygon(chinaPolygons);
const neighbours = geometries.filter((g) => !MEMBERS.has(g.id))
                       .map((g) => ({
                                id : g.id,
                                name : g.properties.name,
                                land : clipped(polygonsOf(g), NEAR_CHINA_BOX)
                            }))
                       .filter((n) => n.land);

let sea = bufferKm(china, SEA_KM);
for (const n of neighbours.filter((n) => SEA_NEIGHBOURS.has(n.id))) {
    // Split by distance: the sea within r of China but not within r of the neighbour, for growing
    // r, is the sea nearer China, up to the step between radii.
    sea = minus(sea, bufferKm(n.land, SEA_KM));
    const localChina = clipped(chinaPolygons, expand(boxOf(polygonsOfFeature(n.land)), 0.5));
    if (!localChina)
        continue;
    for (const r of SPLIT_RADII_KM)
        sea = plus(sea, minus(bufferKm(localChina, r), bufferKm(n.land, r)));
}
for (const n of neighbours)
    sea = minus(sea, n.land);
const region = plus(sea, china);

// ---- Simplification -----------------------------------------------------------------------------
const inBox = ([ x, y ], [ a, b, c, d ]) => x >= a && x <= c && y >= b && y <= d;
function distanceToSegment([ px, py ], [ ax, ay ], [ bx, by ]) {
    const dx = bx - ax, dy = by - ay;
    const len2 = dx * dx + dy * dy;
    let t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = Math.max(0, Math.min(1, t));
    return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}
// Douglas-Peucker on an open run of vertices, keeping both ends and every vertex inside PRD_BOX.
function simplifyRun(run) {
    const keep = run.map((v, i) => i === 0 || i === run.length - 1 || inBox(v, PRD_BOX));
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
    // Split the closed ring at its vertex farthest from the first, so both halves are open runs.
    const [fx, fy] = closed[0];
    let far = 1;
    closed.forEach(([ x, y ], i) => {
        if (Math.hypot(x - fx, y - fy) > Math.hypot(closed[far][0] - fx, closed[far][1] - fy))
            far = i;
    });
    const a = simplifyRun(closed.slice(0, far + 1));
    const b = simplifyRun(closed.slice(far));
    return a.concat(b.slice(1, -1)); // open ring: the last vertex joins back to the first
}
const round = (v) => Number(v.toFixed(DECIMALS));
const rings = polygonsOfFeature(region)
                  .flat()
                  .map(simplifyRing)
                  .map((r) => r.map(([ x, y ]) => [round(x), round(y)]))
                  .filter((r) => r.length >= 3)
                  .sort((p, q) => q.length - p.length);

// ---- Checks -------------------------------------------------------------------------------------
function inside(ringList, [ px, py ]) {
    let c = false;
    for (const r of ringList)
        for (let i = 0, j = r.length - 1; i < r.length; j = i++) {
            const [xi, yi] = r[i], [ xj, yj ] = r[j];
            if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi)
                c = !c;
        }
    return c;
}
function sampleGrid(polygons, step) {
    const points = [];
    for (const p of polygons) {
        const [a, b, c, d] = boxOf([ p ]);
        for (let x = a; x <= c; x += step)
            for (let y = b; y <= d; y += step)
                if (inside(p, [ x, y ]))
                    points.push([ x, y ]);
    }
    return points;
}
const edgesOf = (polygons) =>
    polygons.flatMap((p) => p.flatMap((r) => r.slice(1).map((v, i) => [r[i], v])));
const near = (pt, edges, within) => edges.some(([ a, b ]) => distanceToSegment(pt, a, b) <= within);
const chinaEdges = edgesOf(chinaPolygons);

let failed = false;
const report = (ok, text) => {
    console.log(`${ok ? "ok  " : "FAIL"} ${text}`);
    if (!ok)
        failed = true;
};
// Land of Hong Kong, Macao and Taiwan that is not a member stays outside, but for the rounding at
// its own edges.
for (const id of ["344", "446", "158"].filter((id) => !MEMBERS.has(id))) {
    const g = geometries.find((x) => x.id === id);
    const edges = edgesOf(polygonsOf(g));
    const samples = sampleGrid(polygonsOf(g), id === "158" ? 0.02 : 0.002);
    const wrong = samples.filter((p) => inside(rings, p) && !near(p, edges, 10 ** -DECIMALS));
    report(!wrong.length,
           `${g.properties.name}: ${samples.length} land samples, ${wrong.length} inside`);
}
// The members' land stays inside, but within the tolerance of a land border.
{
    const samples = sampleGrid(chinaPolygons, 0.1);
    const wrong = samples.filter((p) => !inside(rings, p) && !near(p, chinaEdges, TOLERANCE_DEG));
    report(!wrong.length, `Members: ${samples.length} land samples, ${wrong.length} outside`);
}
// Every city with a recorded service answer is inside.
{
    const header = fs.readFileSync(
        path.join(__dirname, "..", "..", "tests", "geodesy", "ServiceAnswers.h"), "utf8");
    const cities = [...header.matchAll(/\{"([^"]+)", ([-\d.]+), ([-\d.]+),/g) ];
    const wrong = cities.filter((m) => !inside(rings, [ Number(m[2]), Number(m[3]) ]));
    report(
        cities.length > 0 && !wrong.length,
        `${cities.length} service cities, outside: ${wrong.map((m) => m[1]).join(", ") || "none"}`);
}
// Named places on both sides, near the borders that matter.
const PLACES = [
    [ "Shenzhen, Shekou", 113.92, 22.48, true ],
    [ "Shenzhen Bay shore", 113.95, 22.50, true ],
    [ "Shenzhen, Luohu", 114.131, 22.548, true ],
    [ "Zhuhai shore facing Macao", 113.5767, 22.2707, true ],
    [ "Xiamen, Yundang lagoon", 118.0894, 24.4798, true ],
    [ "Dandong", 124.38, 40.13, true ],
    [ "Hong Kong, Tsim Sha Tsui", 114.1722, 22.2975, MEMBERS.has("344") ],
    [ "Hong Kong, Sheung Shui", 114.128, 22.5016, MEMBERS.has("344") ],
    [ "Hong Kong, Victoria Harbour", 114.17, 22.29, MEMBERS.has("344") ],
    [ "Hong Kong, Kowloon Bay", 114.2094, 22.3233, MEMBERS.has("344") ],
    [ "Macao", 113.5439, 22.1987, MEMBERS.has("446") ],
    [ "Kinmen", 118.3186, 24.4363, MEMBERS.has("158") ],
    [ "Taipei", 121.5645, 25.0338, MEMBERS.has("158") ],
    [ "Matsu, Nangan", 119.9436, 26.1597, MEMBERS.has("158") ],
    [ "Okinawa", 127.68, 26.21, false ],
    [ "Yonaguni", 123.0, 24.47, false ],
    [ "Seoul", 126.978, 37.5665, false ],
    [ "Sinuiju", 124.40, 40.10, false ],
    [ "East China Sea", 125.0, 30.0, false ],
    [ "Bohai Sea", 120.0, 39.0, false ],
];
for (const [name, lon, lat, expected] of PLACES)
    report(inside(rings, [ lon, lat ]) === expected, `${name}: ${expected ? "inside" : "outside"}`);
if (failed) {
    console.error("a check failed; nothing written");
    process.exit(1);
}

// ---- Output -------------------------------------------------------------------------------------
const vertexCount = rings.reduce((n, r) => n + r.length, 0);
const lines = [
    "// Generated by geodesy/data/extract_region_outline.js; regenerate rather than edit.",
    "//",
    `// ${REGION.text} and the sea within ${SEA_KM} km of it, the sea split with`,
    `// ${[...SEA_NEIGHBOURS].filter((id) => !MEMBERS.has(id)).map((id) => geometries.find((g) => g.id === id).properties.name).join(", ")} by distance to either's land.`,
    "// Source: Natural Earth 1:10m Admin 0 countries, version 4.1.0, public domain, as shipped in",
    "// TopoJSON by the npm package world-atlas 2.0.2 (countries-10m.json). Simplified by",
    `// Douglas-Peucker at ${TOLERANCE_DEG} degrees, but for every vertex within ${PRD_BOX[0]}..${
        PRD_BOX[2]} E,`,
    `// ${PRD_BOX[1]}..${PRD_BOX[3]} N (the borders with Hong Kong and Macao); rounded to ${
        DECIMALS} decimals.`,
    `// ${rings.length} rings (even-odd: a ring inside another is a hole), ${
        vertexCount} vertices.`,
    "",
    `#include "${REGION.header}"`,
    "",
    `namespace ${REGION.namespace} {`,
    "namespace {",
    "// clang-format off",
    "constexpr OutlineVertex kVertices[] = {",
];
for (const r of rings) {
    const cells = r.map(([ x, y ]) => `{${x.toFixed(DECIMALS)},${y.toFixed(DECIMALS)}}`);
    for (let i = 0; i < cells.length; i += 6)
        lines.push("    " + cells.slice(i, i + 6).join(", ") + ",");
}
lines.push("};", "constexpr OutlineRing kRings[] = {");
let start = 0;
for (const r of rings) {
    lines.push(`    {${start}, ${r.length}},`);
    start += r.length;
}
lines.push("};", "// clang-format on", "} // namespace", "",
           "std::span<const OutlineVertex> outlineVertices() {", "    return kVertices;", "}",
           "std::span<const OutlineRing> outlineRings() {", "    return kRings;", "}", "",
           `} // namespace ${REGION.namespace}`);
fs.writeFileSync(outputPath, lines.join("\n") + "\n");
console.log(`wrote ${outputPath}: ${rings.length} rings, ${vertexCount} vertices`);
