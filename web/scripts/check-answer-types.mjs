// Checks the server's kept answers (tests/testdata/*_answers.txt) against
// the screen's types: each JSON answer becomes a typed constant of the type
// the screen reads it as, and tsc type-checks them all. A key the type lacks,
// a key it needs that the answer leaves out, null where the type has none
// and a value of the wrong kind all fail. An answer no route below names
// fails too, so a new kept answer is given its type here.
//
//   node scripts/check-answer-types.mjs <answers file>...
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// Method, path (without the query) and the type of a success's body; a type
// of null is an answer that is not JSON.
const routes = [
  ["GET", "/api/setup/status", "SetupStatus"],
  ["GET", "/api/auth/me", "User"],
  ["GET", "/api/auth/users", "UserTile[]"],
  ["POST", "/api/auth/approvals", "Approval"],
  ["POST", "/api/auth/logout", null],
  ["GET", "/api/users", "User[]"],
  ["POST", "/api/users", "User"],
  ["GET", "/api/categories", "Category[]"],
  ["POST", "/api/categories", "Category"],
  ["GET", "/api/products", "Product[]"],
  ["POST", "/api/products", "Product"],
  ["GET", "/api/products/{id}", "Product"],
  ["GET", "/api/import/template.csv", null],
  ["GET", "/api/stock", "StockReport"],
  ["POST", "/api/stock/adjustments", "Movement"],
  ["POST", "/api/stock/rebuild", "RebuildResult"],
  ["GET", "/api/variants/{id}/movements", "Movement[]"],
  ["GET", "/api/pos/settings", "POSSettingsWithPrinter"],
  ["PUT", "/api/pos/settings", "POSSettings"],
  ["GET", "/api/pos/catalogue", "{ items: T.CatalogueItem[] }"],
  ["GET", "/api/sales", "SaleSummary[]"],
  ["POST", "/api/sales", "Sale"],
  ["GET", "/api/sales/{id}", "Sale"],
  ["POST", "/api/sales/{id}/void", "Sale"],
  ["GET", "/api/held-carts", "HeldCart[]"],
  ["POST", "/api/held-carts", "HeldCart"],
  ["GET", "/api/customers", "Customer[]"],
  ["POST", "/api/customers", "Customer"],
  ["GET", "/api/customers/{id}", "Customer"],
  ["GET", "/api/customers/{id}/open-sales", "OpenSale[]"],
  ["GET", "/api/customers/{id}/statement", "CustomerStatement"],
  ["POST", "/api/customers/{id}/payments", "Collection"],
  ["POST", "/api/customers/{id}/payback", "PayBack"],
  ["GET", "/api/printer", "PrinterConfig"],
  ["GET", "/api/suppliers", "Supplier[]"],
  ["POST", "/api/suppliers", "Supplier"],
  ["GET", "/api/suppliers/{id}/statement", "SupplierStatement"],
  ["POST", "/api/suppliers/{id}/payments", "SupplierPayment"],
  ["GET", "/api/purchases", "PurchaseSummary[]"],
  ["POST", "/api/purchases", "Purchase"],
  ["GET", "/api/purchases/{id}", "Purchase"],
  ["GET", "/api/expense-categories", "ExpenseCategory[]"],
  ["GET", "/api/expenses", "Expense[]"],
  ["POST", "/api/expenses", "Expense"],
  ["POST", "/api/expenses/{id}/void", "Expense"],
  ["GET", "/api/drawings", "Drawing[]"],
  ["POST", "/api/drawings", "Drawing"],
  ["GET", "/api/cashup-settings", "CashUpSettings"],
  ["GET", "/api/cashups", "CashUpSummary[]"],
  ["GET", "/api/cashups/today", "CashUp"],
  ["POST", "/api/cashups/{date}/close", "CashUp"],
  ["GET", "/api/reports/sales", "SalesReport"],
  ["GET", "/api/reports/profit", "ProfitReport"],
  ["GET", "/api/reports/stock", "StockReport"],
  ["GET", "/api/reports/debtors", "Customer[]"],
  ["GET", "/api/reports/creditors", "Supplier[]"],
  ["GET", "/api/reports/voids", "VoidRow[]"],
  ["GET", "/api/dashboard", "Dashboard"],
  ["GET", "/api/system/notices", "Notice[]"],
  ["GET", "/api/system/lan", "LANState"],
  ["GET", "/api/system/update", "UpdateStatus"],
  ["GET", "/api/backup/cloud", "CloudSettings"],
  ["GET", "/api/backup/recovery-key/status", "{ confirmed: boolean }"],
];

// The error object every failed answer carries (see errors.ts).
const errorType = "{ error: { code: string; message: string; details?: unknown } }";

function typeOf(method, path) {
  for (const [m, pattern, type] of routes) {
    if (m !== method) continue;
    const re = new RegExp("^" + pattern.replace(/\{[a-z]+\}/g, "[^/]+") + "$");
    if (re.test(path)) return type === null || type.startsWith("{") ? type : "T." + type;
  }
  return undefined;
}

// The kept answers of one file: its "== who METHOD target -> status" lines,
// each followed by the body.
function answersOf(file) {
  const out = [];
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const head = /^== (\S+) (\S+) (.+) -> (\d+)$/.exec(line);
    if (head) out.push({ head: line, method: head[2], target: head[3], status: Number(head[4]), body: [] });
    else if (out.length > 0) out[out.length - 1].body.push(line);
  }
  return out;
}

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error("usage: check-answer-types.mjs <answers file>...");
  process.exit(2);
}
const problems = [];
const lines = [`import type * as T from ${JSON.stringify(join(web, "src/api/types"))};`, ""];
const where = new Map(); // line of the generated file -> the answer's head
let n = 0;
for (const file of files) {
  for (const a of answersOf(file)) {
    const path = decodeURI(a.target.split("?")[0]).replace(/<[^>]*>/g, "x");
    const type = a.status >= 400 ? errorType : typeOf(a.method, path);
    if (type === undefined) {
      problems.push(`${file}: no type for ${a.head}`);
      continue;
    }
    if (type === null || a.status === 204) continue;
    // The masks of the kept file stand for numbers or texts; JSON keeps them.
    const text = a.body
      .join("\n")
      .trim()
      .replace(/<port>/g, "0");
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      problems.push(`${file}: ${a.head}: not JSON: ${e.message}`);
      continue;
    }
    where.set(lines.length + 1, `${file}: ${a.head}`);
    lines.push(`export const answer${n++}: ${type} = ${JSON.stringify(value)};`);
  }
}

const dir = mkdtempSync(join(tmpdir(), "answer-types-"));
const check = join(dir, "answers.ts");
try {
  writeFileSync(check, lines.join("\n") + "\n");
  const config = join(dir, "tsconfig.json");
  writeFileSync(
    config,
    JSON.stringify({
      compilerOptions: {
        target: "ES2022",
        module: "ESNext",
        moduleResolution: "bundler",
        strict: true,
        noEmit: true,
        skipLibCheck: true,
        types: [],
      },
      files: [check],
    }),
  );
  try {
    execFileSync(process.execPath, [join(web, "node_modules/typescript/bin/tsc"), "-p", config, "--pretty", "false"], { encoding: "utf8" });
  } catch (e) {
    for (const line of String(e.stdout).split("\n").filter(Boolean)) {
      const at = /\.ts\((\d+),\d+\): (.*)$/.exec(line);
      problems.push(at ? `${where.get(Number(at[1])) ?? "line " + at[1]}: ${at[2]}` : line);
    }
    if (problems.length === 0) problems.push(String(e.stderr || e.message));
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

if (problems.length > 0) {
  for (const p of problems) console.error(p);
  console.error(`${problems.length} problem(s) in ${n} typed answers`);
  process.exit(1);
}
console.log(`${n} answers match their types`);
