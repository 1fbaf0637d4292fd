// fcd.html in Chromium, headless, against the native fcd as the oracle:
// the page from file:// and from a server on 127.0.0.1, a sample picked
// through the file input, the table's cells, every download, a damaged
// file refused and then salvaged, the code page switch, 30 000 records
// in a table with few rows in the document, 390 px wide, the
// accessibility audit, and no request beyond the page's own file.
// Screenshots of each state go to $FCD_WEB_OUT.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const puppeteer = require("puppeteer-core");

const pagePath = resolve(process.env.FCD_PAGE);
const fcd = join(process.env.FCD_BIN, "fcd");
const makeSamples = join(process.env.FCD_BIN, "fcd_make_samples");
const out = resolve(process.env.FCD_WEB_OUT);
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
const work = mkdtempSync(join(tmpdir(), "fcd-web-"));
const books = resolve("examples/books.fcd");

const native = (...args) => execFileSync(fcd, args, { maxBuffer: 1 << 28 });
const failures = [];
async function check(name, body) {
  try {
    await body();
    console.log("ok   " + name);
  } catch (e) {
    failures.push(name);
    console.log("FAIL " + name + "\n" + (e.stack || e));
  }
}

// The damaged sample: two header bytes overwritten, which fcd refuses and
// salvage repairs.
const damaged = join(work, "damaged.fcd");
{
  const bytes = readFileSync(books);
  bytes[8] = 0xff;
  bytes[9] = 0xff;
  writeFileSync(damaged, bytes);
}
const large = join(work, "large.fcd");
execFileSync(makeSamples, ["--large", "4194304", large]);

const server = createServer((request, response) => {
  if (request.url !== "/fcd.html") {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(readFileSync(pagePath));
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const served = `http://127.0.0.1:${server.address().port}/fcd.html`;

const profile = mkdtempSync(join(tmpdir(), "fcd-web-profile-"));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args });

async function openPage(url, width = 1280) {
  const page = await browser.newPage();
  await page.setViewport({ width, height: 900 });
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => console.log("page error: " + e.message));
  const downloads = mkdtempSync(join(work, "downloads-"));
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]");
  return { page, requests, downloads };
}

async function pick(page, ...files) {
  const input = await page.$("#files");
  await input.uploadFile(...files);
  await page.waitForFunction(() => document.body.dataset.tableComplete === "true" ||
    document.querySelector(".info.refused"));
}

async function tableCells(page) {
  return page.$$eval("#body tr:not(.spacer)", (rows) =>
    rows.map((tr) => [...tr.children].map((td) => td.textContent)));
}

function recordsOf(json) {
  const parsed = JSON.parse(json);
  return parsed.records.map((r) => parsed.fields.map((f) => r[f.column]));
}

async function downloaded(page, dir, format) {
  await page.click(`button[data-format=${format}]`);
  const name = `books.${format}`;
  const path = join(dir, name);
  for (let i = 0; i < 200 && !existsSync(path); ++i) await new Promise((r) => setTimeout(r, 50));
  await new Promise((r) => setTimeout(r, 100));
  const bytes = readFileSync(path);
  rmSync(path);
  return bytes;
}

function dump(bytes) {
  const file = join(work, "dump.sqlite");
  writeFileSync(file, bytes);
  return execFileSync("sqlite3", [file, ".dump"]).toString();
}

function onlyOwnRequests(requests, url) {
  const others = requests.filter((r) => r !== url && !r.startsWith("data:") && !r.startsWith("blob:"));
  assert.deepEqual(others, []);
}

for (const [where, url] of [["file://", pathToFileURL(pagePath).href], ["127.0.0.1", served]]) {
  await check(`${where}: books.fcd picked shows fcd's records and info`, async () => {
    const { page, requests } = await openPage(url);
    await page.screenshot({ path: join(out, `empty-${where === "file://" ? "file" : "server"}.png`) });
    await pick(page, books);
    assert.deepEqual(await tableCells(page), recordsOf(native("export", "-f", "json", books)));
    const info = await page.$eval(".info", (e) => e.textContent);
    const text = native("info", books).toString();
    for (const fact of ["yes", "First Choice (Database)", "4096 bytes"]) {
      assert.ok(text.includes(fact), fact);
      assert.ok(info.includes(fact), fact);
    }
    await page.screenshot({ path: join(out, `books-${where === "file://" ? "file" : "server"}.png`), fullPage: true });
    onlyOwnRequests(requests, url);
    await page.close();
  });
}

await check("each download equals fcd export's", async () => {
  const { page, requests, downloads } = await openPage(served);
  await pick(page, books);
  for (const format of ["csv", "tsv", "json", "ndjson"])
    assert.ok((await downloaded(page, downloads, format)).equals(native("export", "-f", format, books)), format);
  assert.equal(dump(await downloaded(page, downloads, "sqlite")),
    dump(readFileSync(exportFile(["-f", "sqlite"], "books.sqlite"))));
  // The same with positions and inferred types.
  await page.click("#opt-position");
  await page.click("#opt-types");
  await page.click("#opt-header");
  for (const format of ["json", "ndjson"])
    assert.ok((await downloaded(page, downloads, format)).equals(
      native("export", "-f", format, "--with-position", "--types", "infer", books)), format + " typed");
  assert.ok((await downloaded(page, downloads, "csv")).equals(
    native("export", "-f", "csv", "--with-position", "--no-header", books)), "csv without header");
  assert.equal(dump(await downloaded(page, downloads, "sqlite")),
    dump(readFileSync(exportFile(["-f", "sqlite", "--with-position", "--types", "infer"], "books.sqlite"))));
  onlyOwnRequests(requests, served);
  await page.close();
});

function exportFile(options, name) {
  const dir = mkdtempSync(join(work, "native-"));
  const path = join(dir, name);
  native("export", ...options, "-o", path, books);
  return path;
}

await check("a damaged file is refused, then salvaged", async () => {
  const { page } = await openPage(served);
  await pick(page, damaged);
  const refusal = await page.$eval(".info.refused", (e) => e.textContent);
  let reason = "";
  try { native("info", damaged); } catch (e) { reason = e.stdout.toString(); }
  const expected = reason.match(/taken: +no: (.*)/)[1];
  assert.ok(refusal.includes(expected), refusal);
  await page.screenshot({ path: join(out, "damaged-refused.png"), fullPage: true });
  await page.click("#salvage");
  await page.waitForFunction(() => document.body.dataset.tableComplete === "true");
  let salvaged;
  try { salvaged = native("export", "-f", "json", "--salvage", damaged); } catch (e) { salvaged = e.stdout; }
  assert.deepEqual(await tableCells(page), recordsOf(salvaged));
  const info = await page.$eval(".info", (e) => e.textContent);
  assert.ok(info.includes("yes, once salvaged"), info);
  assert.match(info, /salvaged: records \d+ intact, \d+ partial/);
  await page.screenshot({ path: join(out, "damaged-salvaged.png"), fullPage: true });
  await page.close();
});

await check("a file that is not a database leaves the page working", async () => {
  const { page } = await openPage(served);
  const junk = join(work, "notes.txt");
  writeFileSync(junk, "not a database at all\n");
  await pick(page, junk);
  assert.ok((await page.$eval(".info.refused", (e) => e.textContent)).includes("no:"));
  await pick(page, books);
  assert.equal((await tableCells(page)).length, 30);
  await page.close();
});

await check("several files chosen at once, and one dropped", async () => {
  const { page } = await openPage(served);
  const addresses = resolve("examples/addresses.fcd");
  await pick(page, books, addresses);
  assert.deepEqual(await page.$$eval(".info h3", (hs) => hs.map((h) => h.textContent)), ["books.fcd", "addresses.fcd"]);
  await page.select("#shown", "1");
  await page.waitForFunction(() => document.body.dataset.tableComplete === "true");
  assert.deepEqual(await tableCells(page), recordsOf(native("export", "-f", "json", addresses)));
  // A drop as the browser delivers one: a DataTransfer holding the file.
  const bytes = [...readFileSync(books)];
  await page.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], "dropped.fcd"));
    document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, bytes);
  await page.waitForFunction(() => document.querySelectorAll(".info").length === 3);
  assert.equal(await page.$eval(".info:last-child h3", (h) => h.textContent), "dropped.fcd");
  await page.close();
});

await check("cp850 shows what fcd shows in cp850", async () => {
  const { page } = await openPage(served);
  await pick(page, books);
  await page.select("#encoding", "cp850");
  await page.waitForFunction(() => document.body.dataset.tableComplete === "true");
  assert.deepEqual(await tableCells(page), recordsOf(native("export", "-f", "json", "--encoding", "cp850", books)));
  await page.close();
});

await check("30 000 records: few rows in the document, filter and sort", async () => {
  const { page } = await openPage(served);
  await pick(page, large);
  const expected = recordsOf(native("export", "-f", "json", large));
  assert.equal(expected.length, 30000);
  assert.ok((await page.$$("#body tr")).length < 300);
  await page.$eval("#scroller", (s) => { s.scrollTop = s.scrollHeight; s.dispatchEvent(new Event("scroll")); });
  await new Promise((r) => setTimeout(r, 200));
  const cells = await tableCells(page);
  assert.ok(cells.length < 300);
  assert.deepEqual(cells.at(-1), expected.at(-1));
  await page.screenshot({ path: join(out, "large-end.png") });
  const needle = expected[12345][0];
  await page.type("#filter", needle);
  await new Promise((r) => setTimeout(r, 200));
  const shown = await page.$eval("#count", (e) => e.textContent);
  const matching = expected.filter((r) => r.some((v) => v.toLowerCase().includes(needle.toLowerCase()))).length;
  assert.equal(shown, `${matching} of 30000 records`);
  await page.click("#filter", { clickCount: 3 });
  await page.keyboard.press("Backspace");
  await page.click("#head th:first-child button");
  await page.$eval("#scroller", (s) => { s.scrollTop = 0; s.dispatchEvent(new Event("scroll")); });
  await new Promise((r) => setTimeout(r, 200));
  const first = (await tableCells(page))[0][0];
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  const least = expected.map((r) => r[0]).sort(collator.compare)[0];
  assert.equal(collator.compare(first, least), 0);
  await page.screenshot({ path: join(out, "large-sorted.png") });
  await page.close();
});

await check("at 390 px only the table scrolls sideways; tab order; audit", async () => {
  const { page } = await openPage(served, 390);
  await pick(page, books);
  const widths = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth,
    view: document.documentElement.clientWidth,
    table: document.getElementById("scroller").scrollWidth,
    box: document.getElementById("scroller").clientWidth,
  }));
  assert.ok(widths.page <= widths.view, JSON.stringify(widths));
  assert.ok(widths.table > widths.box, JSON.stringify(widths));
  const reached = new Set();
  for (let i = 0; i < 40; ++i) {
    await page.keyboard.press("Tab");
    reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.dataset.format || ""));
  }
  for (const id of ["files", "encoding", "salvage", "filter", "scroller", "csv", "sqlite"]) assert.ok(reached.has(id), id);
  assert.equal(await page.$eval("#records", (t) => t.tagName), "TABLE");
  await page.screenshot({ path: join(out, "narrow-390.png"), fullPage: true });
  await page.addScriptTag({ content: readFileSync(require.resolve("axe-core/axe.min.js"), "utf8") });
  const violations = await page.evaluate(async () =>
    (await axe.run(document)).violations.filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => v.id + ": " + v.help));
  assert.deepEqual(violations, []);
  await page.close();
});

await browser.close();
server.close();
rmSync(profile, { recursive: true, force: true });
rmSync(work, { recursive: true, force: true });
console.log(failures.length ? `${failures.length} failed: ${failures.join("; ")}` : "all passed");
process.exit(failures.length ? 1 : 0);
