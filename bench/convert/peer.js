// The peers' way of converting a CSV file: stream it line by line, convert each row's lng,lat
// (columns 2 and 3) from WGS-84 to BD-09 with the library named first, write the same row back.
// node peer.js gcoord|coordtransform IN OUT
'use strict';
const fs = require('fs');
const readline = require('readline');
const [which, input, output] = process.argv.slice(2);

let convert;
if (which === 'gcoord') {
  const gcoord = require('gcoord');
  convert = (lng, lat) => gcoord.transform([lng, lat], gcoord.WGS84, gcoord.BD09);
} else if (which === 'coordtransform') {
  const ct = require('coordtransform');
  convert = (lng, lat) => {
    const g = ct.wgs84togcj02(lng, lat);
    return ct.gcj02tobd09(g[0], g[1]);
  };
} else {
  throw new Error('peer: gcoord or coordtransform');
}

const out = fs.createWriteStream(output);
const lines = readline.createInterface({input: fs.createReadStream(input), crlfDelay: Infinity});
let header = true;
let batch = [];
lines.on('line', (line) => {
  if (header) {
    header = false;
    batch.push(line);
    return;
  }
  const f = line.split(',');
  const p = convert(Number(f[1]), Number(f[2]));
  f[1] = p[0].toFixed(6);
  f[2] = p[1].toFixed(6);
  batch.push(f.join(','));
  if (batch.length >= 4096) {
    out.write(batch.join('\n') + '\n');
    batch = [];
  }
});
lines.on('close', () => {
  if (batch.length)
    out.write(batch.join('\n') + '\n');
  out.end();
});
