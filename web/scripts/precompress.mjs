// Writes the gzip form of every built text file (gzip at its best level)
// into a second folder under the same relative path, for the program to
// embed beside the plain files and send to browsers that take gzip. Files
// that are compressed already (fonts in WOFF2, images) are left out, and so
// is any file whose gzip form would not be smaller.
//
//   node scripts/precompress.mjs <dist folder> <gzip folder>
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, extname, join, relative } from "node:path";
import { constants, gzipSync } from "node:zlib";

const TEXT = new Set([".html", ".js", ".mjs", ".css", ".json", ".map", ".svg", ".txt", ".xml", ".webmanifest", ".ttf", ".otf"]);

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error("usage: precompress.mjs <dist folder> <gzip folder>");
  process.exit(2);
}
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

const walk = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)]));

for (const file of walk(dist)) {
  if (!TEXT.has(extname(file).toLowerCase())) continue;
  const plain = readFileSync(file);
  const packed = gzipSync(plain, { level: constants.Z_BEST_COMPRESSION, memLevel: 9 });
  if (packed.length >= plain.length) continue;
  const target = join(out, relative(dist, file));
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, packed);
}
