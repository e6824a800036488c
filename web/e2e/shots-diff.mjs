// Compares two folders of screenshots (e2e/shots.mjs) pixel by pixel in
// Chromium's canvas, and writes an image of the differing pixels (in red)
// for each pair that differs into the third folder.
//   node e2e/shots-diff.mjs <before> <after> <diffs>
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

const [before, after, diffs] = process.argv.slice(2);
if (!diffs) throw new Error("usage: node e2e/shots-diff.mjs <before> <after> <diffs>");
mkdirSync(diffs, { recursive: true });
const chrome = await chromium.launch({
  executablePath: process.env.TAVRO_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
const page = await (await chrome.newContext()).newPage();
const dataUrl = (file) => "data:image/png;base64," + readFileSync(file).toString("base64");
let differ = 0;
try {
  for (const name of readdirSync(before)
    .filter((n) => n.endsWith(".png"))
    .sort()) {
    let b;
    try {
      b = dataUrl(join(after, name));
    } catch {
      console.log(`${name}: missing after`);
      differ++;
      continue;
    }
    const result = await page.evaluate(
      async ([a, b]) => {
        const load = (src) =>
          new Promise((resolve, reject) => {
            const img = new Image();
            img.onload = () => resolve(img);
            img.onerror = reject;
            img.src = src;
          });
        const [x, y] = await Promise.all([load(a), load(b)]);
        if (x.width !== y.width || x.height !== y.height)
          return { size: `${x.width}x${x.height} against ${y.width}x${y.height}`, count: -1 };
        const pixels = (img) => {
          const c = document.createElement("canvas");
          c.width = img.width;
          c.height = img.height;
          const g = c.getContext("2d");
          g.drawImage(img, 0, 0);
          return g.getImageData(0, 0, img.width, img.height);
        };
        const p = pixels(x);
        const q = pixels(y);
        let count = 0;
        for (let i = 0; i < p.data.length; i += 4) {
          const same = p.data[i] === q.data[i] && p.data[i + 1] === q.data[i + 1] && p.data[i + 2] === q.data[i + 2];
          if (!same) {
            count++;
            p.data[i] = 255;
            p.data[i + 1] = 0;
            p.data[i + 2] = 0;
          } else {
            p.data[i + 3] = 60;
          }
        }
        if (count === 0) return { count };
        const c = document.createElement("canvas");
        c.width = x.width;
        c.height = x.height;
        c.getContext("2d").putImageData(p, 0, 0);
        return { count, diff: c.toDataURL("image/png") };
      },
      [dataUrl(join(before, name)), b],
    );
    if (result.count === 0) continue;
    differ++;
    console.log(`${name}: ${result.size ?? `${result.count} pixels differ`}`);
    if (result.diff) writeFileSync(join(diffs, name), Buffer.from(result.diff.split(",")[1], "base64"));
  }
} finally {
  await chrome.close();
}
console.log(`${differ} of ${readdirSync(before).filter((n) => n.endsWith(".png")).length} differ`);
