// One share of the lint, for a test runner that runs the shares side by
// side: of the files that `eslint PATH...` lints, every COUNT-th in name
// order from the SHARE-th (1-based), failing on any error or warning as
// `--max-warnings 0` does. The React compiler rules cost about the same for
// every file, so the shares come out about even. Run from web/.
//   node lint/eslint-share.mjs SHARE COUNT [--cache FILE] PATH...
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { ESLint } from "eslint";

const args = process.argv.slice(2);
const share = Number(args.shift());
const count = Number(args.shift());
if (!Number.isInteger(share) || !Number.isInteger(count) || share < 1 || share > count) {
  console.error("eslint-share: SHARE and COUNT must be whole numbers with 1 <= SHARE <= COUNT");
  process.exit(2);
}
let cacheLocation;
if (args[0] === "--cache") {
  args.shift();
  cacheLocation = args.shift();
}

const eslint = new ESLint({
  overrideConfigFile: "lint/eslint.config.js",
  cache: cacheLocation !== undefined,
  cacheLocation,
});

// The files under `path` that the configuration lints; like ESLint itself,
// it never looks into node_modules or .git.
async function collect(path, into) {
  if (statSync(path).isDirectory()) {
    for (const name of readdirSync(path).sort()) {
      if (name === "node_modules" || name === ".git") continue;
      await collect(join(path, name), into);
    }
  } else if (!(await eslint.isPathIgnored(path))) {
    into.push(path);
  }
}

const files = [];
for (const path of args) await collect(path, files);
files.sort();
const mine = files.filter((_, i) => i % count === share - 1);
if (mine.length === 0) process.exit(0);

const results = await eslint.lintFiles(mine);
const formatter = await eslint.loadFormatter("stylish");
const report = await formatter.format(results);
if (report) process.stdout.write(report);
const problems = results.reduce((n, r) => n + r.errorCount + r.warningCount, 0);
process.exitCode = problems > 0 ? 1 : 0;
