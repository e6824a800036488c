// The Sell screen against a big catalogue, in Debian's Chromium with the CPU
// slowed fourfold by the DevTools throttle (a cheap shop computer or
// phone), through the real server over HTTP.
//
//   node bench/sell/sell_bench.mjs [--bin build/release/tavro] [--sizes 10000,50000] [--rate 4]
//
// Use a release build (see the README); the web packages must be installed
// (scripts/install-deps). For each size a fresh shop is filled through the
// catalogue import (products of five variants, each with a nine-digit
// barcode as its SKU), and then, all in one run:
//
// 1. The server: its CPU for a full read of the till's catalogue without
//    If-None-Match (a new till), nothing having changed, gzip and plain,
//    the mean of many reads; beside it a read after a change elsewhere in
//    the database, which reads and writes the catalogue again.
// 2. A cashier opens the Sell screen, throttled: the time from the
//    catalogue's last byte to the first frame drawn with the grid's tiles,
//    and the longest task from then until the page is idle (its work
//    done); beside them the page's own JSON.parse of the same body, and
//    (when the page reads the catalogue in a worker, which the throttle
//    does not slow) that worker's own part timed unthrottled.
// 3. 20 scans one after another, typed as a scanner types, each Enter to
//    its line (or its merged quantity) in the cart: median and max. Then 20
//    more at once, each code twice: every line and quantity must arrive.
// 4. A 22-character product name typed key by key: each keystroke to the
//    search's list showing its results, checked against the search rule
//    computed in the page: median and max.
// Beside 3 and 4: a plain loop over the catalogue's items in the same
// throttled page (find by SKU; filter by label).
import { readFileSync } from "node:fs";
import { get } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(
  process.argv
    .slice(2)
    .join(" ")
    .split(/\s*--/)
    .filter(Boolean)
    .map((a) => a.split(/\s+/)),
);
process.env.TAVRO_BIN = resolve(
  args.bin ?? process.env.TAVRO_BIN ?? join(here, "../../build/release/tavro"),
);
const sizes = (args.sizes ?? "10000,50000").split(",").map(Number);
const rate = Number(args.rate ?? 4);
const {
  DESKTOP,
  Server,
  fillCatalogue,
  fillerLabel,
  fillerSku,
  json,
  launchBrowser,
  shopWithStaff,
} = await import("../../web/e2e/harness.mjs");

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2
    ? s[(s.length - 1) / 2]
    : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(1).padStart(7)} ms`;

// The server's CPU so far, in milliseconds (user and system).
function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8")
    .split(") ")[1]
    .split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}
const rssMB = (pid) =>
  Number(
    readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/)[1],
  ) / 1024;

// What the page is given before the screen's scripts run: the times the
// benchmark reads, and the checks it waits on.
function instrument() {
  const b = (window.__bench = {
    longTasks: [],
    gridAt: null,
    keyAt: null,
    enterAt: null,
  });
  addEventListener(
    "keydown",
    (e) => {
      if (e.key === "Enter") b.enterAt = e.timeStamp;
      else b.keyAt = e.timeStamp;
    },
    true,
  );
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      b.longTasks.push([e.startTime, e.duration]);
  }).observe({ type: "longtask", buffered: true });
  const grid = new MutationObserver(() => {
    if (document.querySelector('[aria-label="Products"] button')) {
      grid.disconnect();
      // Shown: the first frame with the tiles has been drawn.
      requestAnimationFrame(() =>
        setTimeout(() => (b.gridAt = performance.now())),
      );
    }
  });
  grid.observe(document, { childList: true, subtree: true });
  // The cart's lines as label: quantity.
  b.cart = () => {
    const out = {};
    for (const i of document.querySelectorAll(
      '[aria-label="Cart"] input[aria-label^="Quantity for "]',
    )) {
      out[i.getAttribute("aria-label").slice("Quantity for ".length)] = i.value;
    }
    return out;
  };
  b.options = () =>
    [
      ...document.querySelectorAll(
        '[role="listbox"][aria-label="Matching products"] [role="option"] > span:first-child',
      ),
    ].map((s) => s.textContent);
  // Watches, a frame at a time, for `check()`; `b.seen` settles with the
  // time of the first frame it holds in, or null after `limitMs`.
  b.watch = (check, limitMs) => {
    const end = performance.now() + limitMs;
    b.seen = new Promise((done) => {
      const look = () => {
        if (check()) done(performance.now());
        else if (performance.now() > end) done(null);
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
  };
  b.same = (a, want) => JSON.stringify(a) === JSON.stringify(want);
}

// The search rule as the till states it, in plain terms, for what the
// list must show.
function ruleInPage(items, text) {
  const fold = (s) => (s ?? "").trim().toLowerCase();
  const q = fold(text);
  if (q === "") return [];
  const sku = items.find((i) => i.sku != null && fold(i.sku) === q);
  const named = [];
  const starts = [];
  const contains = [];
  for (const item of items) {
    if (item === sku) continue;
    const label = fold(item.label);
    const aliases = (item.aliases ?? []).map(fold);
    if (label === q || fold(item.product_name) === q || aliases.includes(q))
      named.push(item);
    else if (label.startsWith(q)) starts.push(item);
    else if (
      label.includes(q) ||
      fold(item.sku).includes(q) ||
      aliases.some((a) => a.includes(q))
    )
      contains.push(item);
  }
  return [...(sku ? [sku] : []), ...named, ...starts, ...contains];
}

async function serverReads(api, url, pid) {
  const read = async (encoding) => {
    const res = await api.get(url + "/api/pos/catalogue", {
      headers: { "Accept-Encoding": encoding },
    });
    if (res.status() !== 200) throw new Error(`catalogue: ${res.status()}`);
    return (await res.body()).length;
  };
  const perRead = async (encoding, n) => {
    await read(encoding);
    const before = cpuMs(pid);
    for (let i = 0; i < n; i++) await read(encoding);
    return (cpuMs(pid) - before) / n;
  };
  const raw = await api.get(url + "/api/pos/catalogue", {
    headers: { "Accept-Encoding": "identity" },
  });
  const size = (await raw.body()).length;
  const gzip = await perRead("gzip", 40);
  const plain = await perRead("identity", 20);
  // A change elsewhere (the till's settings written back as they are): the
  // catalogue is read and written again, to the same tag.
  const settings = await json(await api.get(url + "/api/pos/settings"), 200);
  const changes = [];
  for (let i = 0; i < 5; i++) {
    await json(
      await api.put(url + "/api/pos/settings", {
        data: {
          receipt_width: settings.receipt_width,
          receipt_footer: settings.receipt_footer,
          discount_caps: settings.discount_caps,
        },
      }),
      200,
    );
    const before = cpuMs(pid);
    await read("gzip");
    changes.push(cpuMs(pid) - before);
  }
  return { size, gzip, plain, changed: median(changes) };
}

// The catalogue's size as sent to a browser that takes gzip (the request
// context would inflate it).
async function gzippedSize(api, url) {
  const { cookies } = await api.storageState();
  const cookie = cookies.map((c) => `${c.name}=${c.value}`).join("; ");
  return new Promise((resolve, reject) => {
    get(
      url + "/api/pos/catalogue",
      { headers: { Cookie: cookie, "Accept-Encoding": "gzip" } },
      (res) => {
        let n = 0;
        res.on("data", (d) => (n += d.length));
        res.on("end", () =>
          res.headers["content-encoding"] === "gzip"
            ? resolve(n)
            : reject(new Error("not gzipped")),
        );
      },
    ).on("error", reject);
  });
}

async function one(chrome, variants) {
  const server = new Server();
  await server.start();
  try {
    const { api, ids } = await shopWithStaff(chrome.browser, server, [
      ["Kofi", "cashier", "2468"],
    ]);
    const filled = performance.now();
    await fillCatalogue(api, server.url, variants);
    const fillS = (performance.now() - filled) / 1000;
    const pid = server.proc.pid;
    const reads = await serverReads(api, server.url, pid);
    const gzipped = await gzippedSize(api, server.url);

    const ctx = await chrome.browser.newContext({ viewport: DESKTOP });
    await json(
      await ctx.request.post(server.url + "/api/auth/login", {
        data: { user_id: ids.cashier, pin: "2468" },
      }),
      200,
    );
    const page = await ctx.newPage();
    await page.addInitScript(instrument);
    const cdp = await ctx.newCDPSession(page);
    // The throttle's own check: one loop timed before and after it is on.
    await page.goto(server.url + "/api/pos/settings");
    const spin = () =>
      page.evaluate(() => {
        const t = performance.now();
        let x = 0;
        for (let i = 0; i < 3e7; i++) x = (x + i * 7) % 1000003;
        return [performance.now() - t, x];
      });
    await spin();
    const [fast] = await spin();
    await cdp.send("Emulation.setCPUThrottlingRate", { rate });

    // Opening.
    await page.goto(server.url + "/pos");
    await page.waitForFunction(() => window.__bench.gridAt !== null, null, {
      timeout: 0,
    });
    // Idle: a whole idle period with nothing left to run.
    await page.evaluate(
      () =>
        new Promise((done) => {
          const tick = (d) =>
            d.timeRemaining() >= 45 ? done() : requestIdleCallback(tick);
          requestIdleCallback(tick);
        }),
    );
    // The catalogue's last byte: in the page's own timing, or in the
    // worker's that read it (on the shared clock of timeOrigin).
    const lastByte = () => {
      const res = performance
        .getEntriesByType("resource")
        .filter((e) => new URL(e.name).pathname === "/api/pos/catalogue");
      return res.length === 0
        ? null
        : performance.timeOrigin + res[res.length - 1].responseEnd;
    };
    let arrivedAt = await page.evaluate(lastByte);
    let readIn = "the page";
    for (const w of page.workers()) {
      if (arrivedAt !== null) break;
      arrivedAt = await w.evaluate(lastByte);
      readIn = "a worker";
    }
    if (arrivedAt === null) throw new Error("the catalogue was never read");
    const open = await page.evaluate((arrivedAt) => {
      const b = window.__bench;
      const arrived = arrivedAt - performance.timeOrigin;
      const after = b.longTasks.filter(([start]) => start >= b.gridAt);
      return {
        arrivalToGrid: b.gridAt - arrived,
        navigationToGrid: b.gridAt,
        longest: after.reduce((m, [, d]) => Math.max(m, d), 0),
        longTasks: after.length,
      };
    }, arrivedAt);
    // The reference: the page's own copy of the catalogue, parsed and looped over.
    const parseMs = await page.evaluate(async () => {
      const text = await (await fetch("/api/pos/catalogue")).text();
      const t = performance.now();
      window.__items = JSON.parse(text).items;
      return performance.now() - t;
    });

    // The DevTools throttle slows the page's thread only, not a worker's:
    // the worker's own part, timed in a worker of the same page, shows what
    // a slow computer would take for it (the page takes in each slice while
    // the worker parses the next, so the opening waits for the slower).
    const workerParseMs = await page.evaluate(async () => {
      const code = `onmessage = async (e) => {
        const text = await (await fetch(e.data)).text();
        const t = performance.now();
        const items = JSON.parse(text).items;
        for (let i = 0; i < items.length; i += 500) structuredClone(items.slice(i, i + 500));
        postMessage(performance.now() - t);
      };`;
      const w = new Worker(URL.createObjectURL(new Blob([code])));
      const took = await new Promise((done) => {
        w.onmessage = (e) => done(e.data);
        w.onerror = () => done(NaN);
        w.postMessage(location.origin + "/api/pos/catalogue");
      });
      w.terminate();
      return took;
    });

    // Scans one after another.
    const codes = [];
    for (let k = 0; k < 15; k++)
      codes.push(Math.floor(((k + 0.5) * variants) / 15));
    for (const k of [0, 3, 6, 9, 12]) codes.push(codes[k]);
    const want = {};
    const scans = [];
    const finds = [];
    for (const n of codes) {
      const code = fillerSku(n);
      want[fillerLabel(n)] = String(Number(want[fillerLabel(n)] ?? 0) + 1);
      finds.push(
        await page.evaluate((code) => {
          const t = performance.now();
          const found = window.__items.find((i) => i.sku === code);
          if (!found) throw new Error("no item " + code);
          return performance.now() - t;
        }, code),
      );
      await page.evaluate(
        (w) =>
          window.__bench.watch(
            () => window.__bench.same(window.__bench.cart(), w),
            30_000,
          ),
        want,
      );
      await page.keyboard.type(code);
      await page.keyboard.press("Enter");
      const at = await page.evaluate(async () => [
        await window.__bench.seen,
        window.__bench.enterAt,
      ]);
      if (at[0] === null)
        throw new Error(
          `scan of ${code} never reached the cart: ${JSON.stringify(await page.evaluate(() => window.__bench.cart()))}`,
        );
      scans.push(at[0] - at[1]);
    }

    // 20 more at once: ten new codes, each twice.
    const burst = [];
    for (let k = 0; k < 10; k++)
      burst.push(Math.floor(((k + 0.25) * variants) / 10) + 1);
    const order = [...burst, ...burst.slice().reverse()];
    for (const n of order)
      want[fillerLabel(n)] = String(Number(want[fillerLabel(n)] ?? 0) + 1);
    await page.evaluate(
      (w) =>
        window.__bench.watch(
          () => window.__bench.same(window.__bench.cart(), w),
          60_000,
        ),
      want,
    );
    const burstStart = await page.evaluate(() => performance.now());
    for (const n of order) {
      await page.keyboard.type(fillerSku(n));
      await page.keyboard.press("Enter");
    }
    const burstEnd = await page.evaluate(() => window.__bench.seen);
    const burstCart = await page.evaluate(() => window.__bench.cart());
    const burstOk = burstEnd !== null;

    // A name typed key by key.
    const p = Math.floor((variants / 5) * 0.7);
    const name = `Shelf goods item ${String(p).padStart(5, "0")}`;
    await page.keyboard.press("Escape");
    const keys = [];
    const filters = [];
    let orderOk = true;
    for (let k = 1; k <= name.length; k++) {
      const text = name.slice(0, k);
      const [expected, filterMs] = await page.evaluate(
        ([text, rule]) => {
          const items = window.__items;
          const t = performance.now();
          const q = text.toLowerCase();
          const plain = items.filter((i) => i.label.toLowerCase().includes(q));
          const took = performance.now() - t;
          if (plain.length === 0) throw new Error("nothing has " + text);
          const expected = new Function(`return (${rule})`)()(items, text)
            .slice(0, 8)
            .map((i) => i.label);
          const box = document.querySelector(
            '[data-slot="product-search"] input',
          );
          window.__bench.watch(
            () =>
              box.value === text &&
              window.__bench.same(window.__bench.options(), expected),
            30_000,
          );
          return [expected, took];
        },
        [text, ruleInPage.toString()],
      );
      filters.push(filterMs);
      await page.keyboard.type(name[k - 1]);
      const [seen, keyAt] = await page.evaluate(async () => [
        await window.__bench.seen,
        window.__bench.keyAt,
      ]);
      if (seen === null) {
        orderOk = false;
        console.log(
          `  "${text}": the list shows ${JSON.stringify(await page.evaluate(() => window.__bench.options()))}, not ${JSON.stringify(expected)}`,
        );
        break;
      }
      keys.push(seen - keyAt);
    }
    const [slow] = await spin();
    await ctx.close();

    const sized = variants.toLocaleString("en");
    console.log(
      `\n${sized} variants: catalogue ${(reads.size / 1e6).toFixed(1)} MB, ${(gzipped / 1e6).toFixed(2)} MB gzipped` +
        ` (filled in ${fillS.toFixed(0)} s); CPU throttle ${rate}x (a loop took ${(slow / fast).toFixed(1)}x as long)`,
    );
    console.log(
      `  server CPU, unchanged full read:  gzip ${ms(reads.gzip)}   plain ${ms(reads.gzip === 0 ? 0 : reads.plain)}` +
        `   | read after a change elsewhere ${ms(reads.changed)}; resident ${rssMB(pid).toFixed(0)} MB`,
    );
    console.log(
      `  open: catalogue's arrival to grid ${ms(open.arrivalToGrid)}   (navigation to grid ${ms(open.navigationToGrid)})` +
        `   | JSON.parse of the body ${ms(parseMs)}`,
    );
    console.log(
      `  catalogue read in ${readIn}; a worker's parse and slicing, not throttled: ${ms(workerParseMs)}` +
        ` (${rate}x: ${ms(rate * workerParseMs)}, which the page's part overlaps)`,
    );
    console.log(
      `  longest task after the grid shows ${ms(open.longest)}   (${open.longTasks} over 50 ms; 0 ms: none over 50)`,
    );
    console.log(
      `  scan to the cart (${scans.length}):  median ${ms(median(scans))}   max ${ms(Math.max(...scans))}   | plain find by SKU median ${ms(median(finds))}`,
    );
    console.log(
      `  20 scans at once: ${burstOk ? "every line and quantity in the cart" : "LOST OR UNMERGED: " + JSON.stringify(burstCart)}` +
        `${burstOk ? `, the last ${ms(burstEnd - burstStart)} after the first key` : ""}`,
    );
    console.log(
      `  name search, per key (${keys.length} of ${name.length}, order ${orderOk ? "as the rule" : "WRONG"}):  median ${ms(median(keys))}` +
        `   max ${ms(Math.max(...keys))}   | plain filter by label median ${ms(median(filters))}`,
    );
  } finally {
    await server.dispose();
  }
}

const chrome = await launchBrowser();
try {
  for (const n of sizes) await one(chrome, n);
} finally {
  await chrome.close();
}
