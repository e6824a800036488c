// Prints the gzipped sizes of the built scripts and style sheets, as the
// program sends them (the forms precompress.mjs wrote; a file without one
// goes out as it is), and fails when the first load (the page's own script
// and what it imports before running) passes its budget. Later screens'
// rarely used parts load lazily and count only in the totals.
//
//   node scripts/sizes.mjs <dist folder> <gzip folder>
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";

const FIRST_LOAD_BUDGET = 200 * 1024;
const [dist, packed] = process.argv.slice(2);
const html = readFileSync(join(dist, "index.html"), "utf8");
const gz = (name) => {
  const form = join(packed, "assets", name);
  return statSync(existsSync(form) ? form : join(dist, "assets", name)).size;
};
const kb = (n) => (n / 1024).toFixed(1).padStart(7) + " kB";

const files = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js") || f.endsWith(".css"));
const loaded = new Set([...html.matchAll(/\/assets\/([^"']+\.(?:js|css))/g)].map((m) => m[1]));
let firstScript = 0;
let total = { js: 0, css: 0 };
for (const f of files.sort()) {
  const size = gz(f);
  const kind = f.endsWith(".js") ? "js" : "css";
  total[kind] += size;
  if (kind === "js" && loaded.has(f)) firstScript += size;
  console.log(`web screen: ${kb(size)} gzipped  ${f}${loaded.has(f) ? "  (first load)" : ""}`);
}
console.log(
  `web screen: ${kb(total.js)} gzipped script, ${kb(total.css).trim()} gzipped style sheet; first load ${kb(firstScript).trim()} of script`,
);
if (firstScript > FIRST_LOAD_BUDGET) {
  console.error(
    `web screen: the first load needs ${kb(firstScript).trim()} of gzipped script, more than the ${kb(FIRST_LOAD_BUDGET).trim()} allowed`,
  );
  process.exit(1);
}
