// A benchmark of the page, not a test: in headless Chromium, the time from
// choosing the 3.8 MB, 30 000-record database that `fcd_make_samples
// --large 4194304` writes to its first rows on screen and to the full
// table, the CSV download's time against native `fcd export -f csv`, and
// the page's size. Each figure is the median of several runs.
//
// Usage (after the default and web presets are built):
//   node web/bench/bench.mjs [build-web/fcd.html] [build/bin]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const puppeteer = require("puppeteer-core");
const page = resolve(process.argv[2] || "build-web/fcd.html");
const bin = resolve(process.argv[3] || "build/bin");
const runs = 5;
const work = mkdtempSync(join(tmpdir(), "fcd-web-bench-"));
const large = join(work, "large.fcd");
execFileSync(join(bin, "fcd_make_samples"), ["--large", "4194304", large]);
const largeSize = statSync(large).size;
const largeRecords = JSON.parse(execFileSync(join(bin, "fcd"), ["info", "--format", "json", large]))[0].records;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  `--user-data-dir=${join(work, "profile")}`];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args });

const first = [], full = [], csv = [];
for (let run = 0; run < runs; ++run) {
  const tab = await browser.newPage();
  await tab.setViewport({ width: 1280, height: 900 });
  await tab.goto(pathToFileURL(page).href);
  await tab.waitForSelector("body[data-ready=true]");
  // Times taken in the page: from the file input's change to the first
  // row in the table and to the table marked complete.
  await tab.evaluate(() => {
    window.bench = {};
    document.addEventListener("change", () => { window.bench.chosen = performance.now(); }, true);
    new MutationObserver(() => {
      if (!window.bench.firstRows && document.querySelector("#body tr:not(.spacer)"))
        requestAnimationFrame(() => { window.bench.firstRows = performance.now(); });
      if (!window.bench.full && document.body.dataset.tableComplete === "true")
        window.bench.full = performance.now();
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => { window.bench.madeDownload = performance.now(); return make(blob); };
  });
  await (await tab.$("#files")).uploadFile(large);
  await tab.waitForFunction(() => window.bench.full && window.bench.firstRows);
  const times = await tab.evaluate(() => window.bench);
  first.push(times.firstRows - times.chosen);
  full.push(times.full - times.chosen);
  const clicked = await tab.evaluate(() => {
    window.bench.madeDownload = 0;
    const at = performance.now();
    document.querySelector("button[data-format=csv]").click();
    return at;
  });
  await tab.waitForFunction(() => window.bench.madeDownload > 0);
  csv.push((await tab.evaluate(() => window.bench.madeDownload)) - clicked);
  await tab.close();
}
await browser.close();

const native = [];
for (let run = 0; run < runs; ++run) {
  const started = process.hrtime.bigint();
  execFileSync(join(bin, "fcd"), ["export", "-f", "csv", "-o", join(work, "out.csv"), large]);
  native.push(Number(process.hrtime.bigint() - started) / 1e6);
}
rmSync(work, { recursive: true, force: true });

const ms = (v) => v.toFixed(0).padStart(6) + " ms";
console.log(`database:                   ${largeSize} bytes, ${largeRecords} records`);
console.log(`chosen to first rows:       ${ms(median(first))}`);
console.log(`chosen to the full table:   ${ms(median(full))}`);
console.log(`CSV download in the page:   ${ms(median(csv))}`);
console.log(`native fcd export -f csv:   ${ms(median(native))}  (the whole process)  (page/native ${(median(csv) / median(native)).toFixed(2)}x)`);
console.log(`page size:                  ${statSync(page).size} bytes`);
