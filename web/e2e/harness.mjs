// The real program in a temporary data folder and Debian's Chromium, for
// the screen's browser tests.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:net";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const artifacts = process.env.TAVRO_ARTIFACTS ?? join(tmpdir(), "tavro-web-artifacts");
mkdirSync(artifacts, { recursive: true });

const bin = process.env.TAVRO_BIN;
if (!bin) throw new Error("TAVRO_BIN must name the tavro binary");

// How long a start of the program may take, by itself or when it restarts
// (after a restore, a change of the network setting): only a safety net
// against a hung one, as every wait ends on its event.
export const START_LIMIT = 120_000;

export class Server {
  // `program` is another build of tavro (by default TAVRO_BIN), `env` more
  // variables for its environment.
  constructor({ program = bin, env = {} } = {}) {
    this.dataDir = mkdtempSync(join(tmpdir(), "tavro-web-"));
    this.program = program;
    this.env = env;
    this.port = 0;
    this.proc = null;
  }

  // Starts the program (on the port of the last start, if any) and waits
  // for its ready line.
  async start() {
    const proc = spawn(this.program, ["serve", "--data-dir", this.dataDir, "--port", String(this.port)], {
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, ...this.env },
    });
    this.proc = proc;
    this.exited = new Promise((resolve) => proc.once("exit", (code) => resolve(code)));
    let err = "";
    proc.stderr.on("data", (d) => (err += d));
    // An end the test did not ask for leaves its last words in the test's
    // output, where a failing run shows them.
    proc.once("close", (code, signal) => {
      if (!proc.stopping)
        process.stderr.write(`tavro (pid ${proc.pid}) ended by itself: code ${code}, signal ${signal}\n${err.slice(-20000)}\n`);
    });
    const ready = await new Promise((resolve, reject) => {
      let out = "";
      // Only a safety net: a loaded machine may take a while to start it.
      const timer = setTimeout(() => reject(new Error(`no ready line; stderr: ${err}`)), START_LIMIT);
      proc.stdout.on("data", (d) => {
        out += d;
        const m = out.match(/TAVRO_READY (\{.*\})\n/);
        if (m) {
          clearTimeout(timer);
          resolve(JSON.parse(m[1]));
        }
      });
      proc.on("exit", (code) => reject(new Error(`tavro exited ${code}: ${err}`)));
    });
    this.port = ready.port;
    this.boot = ready.boot;
    return ready;
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  async stop() {
    const proc = this.proc;
    if (!proc || proc.exitCode !== null) return;
    const gone = new Promise((r) => proc.once("exit", r));
    proc.stopping = true;
    proc.kill("SIGTERM");
    await gone;
    this.proc = null;
  }

  async dispose() {
    await this.stop();
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}

// A port that was free a moment ago, for a server that must come back on
// the same port after restarting itself (port 0 would pick a new one).
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Playwright gives every launch a fresh, temporary profile of its own.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.TAVRO_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // Every context, and so its pages and its requests, waits WAIT_LIMIT for
  // each event.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const ctx = await newContext(options);
    ctx.setDefaultTimeout(WAIT_LIMIT);
    return ctx;
  };
  return {
    browser,
    close: () => browser.close(),
  };
}

// How long a page waits for any one event: only a safety net, as every wait
// ends on its event; a sanitizer build on a busy machine took over 10 s to
// load the page of a fresh shop.
export const WAIT_LIMIT = 60_000;

export const DESKTOP = { width: 1440, height: 900 };
export const PHONE = { width: 390, height: 844 };

// Waits until no animation on the page is running. One that is cancelled
// midway (a toast's slide re-aimed by a new layout) settles too, and the
// one that replaces it is waited for in turn.
export async function animationsSettled(page) {
  await page.evaluate(async () => {
    for (;;) {
      const running = document.getAnimations().filter((a) => a.playState === "running");
      if (running.length === 0) return;
      await Promise.allSettled(running.map((a) => a.finished));
    }
  });
}

export async function screenshot(page, name) {
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });
}

// The answer's JSON, once its status is the one expected.
export async function json(res, status) {
  const text = await res.text();
  if (res.status() !== status) throw new Error(`expected ${status}, got ${res.status()}: ${text}`);
  return JSON.parse(text);
}

// A page of its own signed in as the user.
export async function signedInPage(browser, url, userId, pin, viewport = DESKTOP) {
  const ctx = await browser.newContext({ viewport });
  await json(await ctx.request.post(url + "/api/auth/login", { data: { user_id: userId, pin } }), 200);
  return ctx.newPage();
}

// The shop "Ama's Corner" set up on `server` with its owner Ama (PIN 482913)
// and the given staff ([name, role, pin] each), through a request context
// of its own signed in as the owner. Gives that context and the user ids
// by role (the owner's under "owner").
export async function shopWithStaff(browser, server, staff = []) {
  const api = (await browser.newContext()).request;
  await json(
    await api.post(server.url + "/api/setup", {
      data: { shop_name: "Ama's Corner", shop_phone: "", owner_name: "Ama", owner_pin: "482913" },
    }),
    201,
  );
  const ids = { owner: (await json(await api.get(server.url + "/api/auth/users"), 200))[0].id };
  await json(await api.post(server.url + "/api/auth/login", { data: { user_id: ids.owner, pin: "482913" } }), 200);
  for (const [name, role, pin] of staff) {
    ids[role] = (await json(await api.post(server.url + "/api/users", { data: { name, role, pin } }), 201)).id;
  }
  return { api, ids };
}

// The toast that says `text`.
export const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });

// A day (YYYY-MM-DD) as the page writes dates, in its browser's language.
export function shownDate(page, day) {
  return page.evaluate((d) => {
    const [y, m, n] = d.split("-").map(Number);
    return new Intl.DateTimeFormat(undefined, { dateStyle: "medium" }).format(new Date(y, m - 1, n));
  }, day);
}

// How many more sell items the tests' shops are filled with: none unless
// TAVRO_E2E_VARIANTS asks, as in `TAVRO_E2E_VARIANTS=50000 node --test
// e2e/sell.test.mjs`, which runs them against a big catalogue.
export const fillerVariants = Number(process.env.TAVRO_E2E_VARIANTS ?? 0);

// The barcode of the n-th filler item (from 0): nine digits.
export const fillerSku = (n) => String(200_000_000 + n);

// The label of the n-th filler item, as the till shows it.
export const fillerLabel = (n) => `Shelf goods item ${String(Math.floor(n / 5)).padStart(5, "0")} · Size ${(n % 5) + 1}`;

// Fills the shop with `variants` sell items through the catalogue import,
// one file of 2,000 lines at a time, over `api` (signed in as the owner):
// products of five variants in eight categories, one alias each; every
// variant with one unit, stock, and its barcode (fillerSku) as its SKU.
// Their names sort after those the tests make, so those stay among the
// grid's first tiles.
export async function fillCatalogue(api, url, variants) {
  const perFile = 2000;
  for (let from = 0; from < variants; from += perFile) {
    let csv = "product,variant,category,base_unit,sku,unit,factor,price,default,opening_qty,opening_cost,aliases\r\n";
    for (let n = from; n < Math.min(variants, from + perFile); n++) {
      const p = Math.floor(n / 5);
      const first = n % 5 === 0;
      csv += [
        `Shelf goods item ${String(p).padStart(5, "0")}`,
        `Size ${(n % 5) + 1}`,
        first ? `Aisle ${(p % 8) + 1}` : "",
        first ? "piece" : "",
        fillerSku(n),
        "piece",
        "1",
        `${(n % 90) + 1}.50`,
        "yes",
        "100",
        "1.00",
        first ? `shelf ${p}` : "",
      ].join(",");
      csv += "\r\n";
    }
    const res = await api.post(url + "/api/import/catalogue", { data: { csv, dry_run: false }, timeout: 0 });
    const answer = await json(res, 200);
    if (!answer.committed) throw new Error(`filling the catalogue: ${JSON.stringify(answer.errors).slice(0, 500)}`);
  }
}
