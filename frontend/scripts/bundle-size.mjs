// Prints each JS and CSS file of the built interface with its raw and gzip size, and the totals.
// Usage: node scripts/bundle-size.mjs [dist folder]  (default: $QUINTARO_DIST_DIR or dist)
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { gzipSync } from "node:zlib";

const dist = process.argv[2] || process.env.QUINTARO_DIST_DIR || "dist";

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

const kb = (n) => `${(n / 1024).toFixed(1)} kB`;
const totals = { js: { raw: 0, gzip: 0 }, css: { raw: 0, gzip: 0 } };
const rows = [];
for (const file of walk(dist).sort()) {
  const kind = file.endsWith(".js") ? "js" : file.endsWith(".css") ? "css" : null;
  if (!kind) continue;
  const data = readFileSync(file);
  const gz = gzipSync(data, { level: 9 }).length;
  totals[kind].raw += data.length;
  totals[kind].gzip += gz;
  rows.push([relative(dist, file), kb(data.length), kb(gz)]);
}
const width = Math.max(12, ...rows.map((r) => r[0].length));
console.log(`${"file".padEnd(width)}  ${"raw".padStart(10)}  ${"gzip".padStart(10)}`);
for (const [name, raw, gz] of rows) console.log(`${name.padEnd(width)}  ${raw.padStart(10)}  ${gz.padStart(10)}`);
console.log(`${"JS total".padEnd(width)}  ${kb(totals.js.raw).padStart(10)}  ${kb(totals.js.gzip).padStart(10)}`);
console.log(`${"CSS total".padEnd(width)}  ${kb(totals.css.raw).padStart(10)}  ${kb(totals.css.gzip).padStart(10)}`);
