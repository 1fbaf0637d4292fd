// The page: files opened through the reader in WebAssembly, their facts as
// fcd info gives them, a virtual table of the records, and the downloads
// that fcd export writes.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const ROW_HEIGHT = 22; // px, as the stylesheet sets it
  const ROWS_AROUND = 40; // rendered above and below the visible ones
  const BATCH = 5000; // records fetched from the reader at a time
  const FORMATS = { csv: 0, tsv: 1, json: 2, ndjson: 3 };

  let reader = null; // the WebAssembly module
  let sqlEngine = null; // sql.js, started on the first SQLite download
  const opened = []; // {file, bytes, handle, info, rows}
  let shown = null; // the entry whose records are in the table
  let order = []; // indices of shown.rows: filtered and sorted
  let sortColumn = -1, sortDescending = false;

  const ready = createFcdModule().then((module) => { reader = module; });

  function resultText() {
    const at = reader._fcd_web_result(), size = reader._fcd_web_result_size();
    return new TextDecoder().decode(reader.HEAPU8.subarray(at, at + size));
  }
  function resultBytes() {
    const at = reader._fcd_web_result(), size = reader._fcd_web_result_size();
    return reader.HEAPU8.slice(at, at + size);
  }
  function withString(text, use) {
    const size = reader.lengthBytesUTF8(text) + 1, at = reader._malloc(size);
    reader.stringToUTF8(text, at, size);
    try { return use(at); } finally { reader._free(at); }
  }
  function openBytes(bytes, name, encoding, salvage) {
    const at = reader._malloc(Math.max(bytes.length, 1));
    reader.HEAPU8.set(bytes, at);
    try {
      return withString(name, (n) => withString(encoding, (e) => {
        const handle = reader._fcd_web_open(at, bytes.length, n, e, salvage ? 1 : 0);
        return { handle, info: JSON.parse(resultText()) };
      }));
    } finally { reader._free(at); }
  }
  function rowsOf(handle, first, count) {
    reader._fcd_web_rows(handle, first, count);
    return JSON.parse(resultText());
  }
  function exportOf(entry, format, options) {
    return withString("", (fields) => {
      // The header switch is csv's and tsv's: the other formats refuse it off.
      const header = format === "csv" || format === "tsv" ? options.header : true;
      const ok = reader._fcd_web_export(entry.handle, FORMATS[format], fields, header ? 1 : 0,
        options.position ? 1 : 0, options.types ? 1 : 0, 1900, 44, 0, 0);
      if (!ok) throw new Error(JSON.parse(resultText()).reason);
      return resultBytes();
    });
  }
  function typedColumnsOf(entry) {
    return withString("", (fields) => {
      if (!reader._fcd_web_typed_columns(entry.handle, fields, 1900))
        throw new Error(JSON.parse(resultText()).reason);
      return JSON.parse(resultText());
    });
  }

  // ---- Opening -------------------------------------------------------------

  async function openFiles(files) {
    await ready;
    for (const file of files) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      opened.push({ file, bytes, handle: 0, info: null, rows: [] });
    }
    reopenAll();
  }

  // Each file read again under the code page and salvage setting chosen.
  function reopenAll() {
    const encoding = $("encoding").value, salvage = $("salvage").checked;
    for (const entry of opened) {
      if (entry.handle) reader._fcd_web_close(entry.handle);
      try {
        const { handle, info } = openBytes(entry.bytes, entry.file.name, encoding, salvage);
        entry.handle = handle;
        entry.info = info;
      } catch (e) {
        entry.handle = 0;
        entry.info = { taken: false, reason: "it cannot be read here: " + e.message };
      }
      entry.rows = [];
    }
    showInfos();
    const taken = opened.filter((e) => e.handle);
    const shownSelect = $("shown");
    const previous = shown ? shown.file.name : null;
    shownSelect.replaceChildren(...taken.map((e, i) => new Option(e.file.name, String(opened.indexOf(e)))));
    $("records-section").hidden = $("download-section").hidden = taken.length === 0;
    const keep = taken.find((e) => e.file.name === previous) || taken[0] || null;
    if (keep) shownSelect.value = String(opened.indexOf(keep));
    show(keep);
  }

  function showInfos() {
    const infos = $("infos");
    infos.replaceChildren();
    for (const entry of opened) {
      const box = document.createElement("article");
      box.className = "info" + (entry.info.taken ? "" : " refused");
      const title = document.createElement("h3");
      title.textContent = entry.file.name;
      box.append(title);
      const list = document.createElement("dl");
      const fact = (term, text, cls) => {
        const dt = document.createElement("dt"), dd = document.createElement("dd");
        dt.textContent = term;
        dd.textContent = text;
        if (cls) dd.className = cls;
        list.append(dt, dd);
      };
      const info = entry.info;
      if (!info.taken) {
        fact("taken", "no: " + info.reason, "error");
        box.append(list);
        const plain = document.createElement("p");
        plain.className = "error";
        plain.textContent = "fcd: " + entry.file.name + ": " + info.reason;
        box.append(plain);
      } else {
        fact("taken", info.takenText);
        fact("format", info.format);
        fact("layout", info.layout);
        fact("fields", String(info.fields.length) + ": " + info.fields.map((f) => f.name).join(", "));
        fact("records", info.recordsText);
        fact("size", info.size + " bytes");
        for (const note of info.notes) fact("salvage", note);
        for (const warning of info.warnings) fact("warning", warning, "error");
        box.append(list);
      }
      infos.append(box);
    }
    const refused = opened.filter((e) => !e.info.taken).length;
    $("status").textContent = opened.length + (opened.length === 1 ? " file" : " files") + " open" +
      (refused ? ", " + refused + " not taken" : "") + ".";
  }

  // ---- The table -----------------------------------------------------------

  function show(entry) {
    shown = entry;
    sortColumn = -1;
    $("filter").value = "";
    const head = $("head");
    head.replaceChildren();
    $("body").replaceChildren();
    if (!entry) return;
    const table = $("records");
    let total = 0;
    for (const [i, field] of entry.info.fields.entries()) {
      const th = document.createElement("th");
      th.scope = "col";
      const width = Math.max(field.width, 3) + 2;
      th.style.width = width + "ch";
      total += width;
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = field.name || field.column;
      button.title = "Sort by " + (field.name || field.column);
      button.addEventListener("click", () => sortBy(i));
      th.append(button);
      th.setAttribute("aria-sort", "none");
      head.append(th);
    }
    table.style.width = total + "ch";
    loadRows(entry);
  }

  // The records come from the reader in batches: the first is on screen
  // while the rest are fetched.
  function loadRows(entry) {
    const count = entry.info.records;
    entry.rows = rowsOf(entry.handle, 0, Math.min(BATCH, count));
    applyOrder();
    const more = () => {
      if (shown !== entry || entry.rows.length >= count) {
        if (shown === entry) document.body.dataset.tableComplete = "true";
        return;
      }
      for (const row of rowsOf(entry.handle, entry.rows.length, BATCH)) entry.rows.push(row);
      applyOrder();
      setTimeout(more, 0);
    };
    document.body.dataset.tableComplete = "false";
    setTimeout(more, 0);
  }

  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  function applyOrder() {
    const rows = shown.rows;
    const needle = $("filter").value.trim().toLowerCase();
    order = [];
    for (let i = 0; i < rows.length; ++i)
      if (!needle || rows[i].some((v) => v.toLowerCase().includes(needle))) order.push(i);
    if (sortColumn >= 0) {
      const c = sortColumn, sign = sortDescending ? -1 : 1;
      order.sort((a, b) => sign * collator.compare(rows[a][c], rows[b][c]) || a - b);
    }
    $("count").textContent = order.length + " of " + shown.info.records + " records";
    render();
  }

  function sortBy(column) {
    sortDescending = sortColumn === column ? !sortDescending : false;
    sortColumn = column;
    for (const [i, th] of [...$("head").children].entries())
      th.setAttribute("aria-sort", i !== column ? "none" : sortDescending ? "descending" : "ascending");
    applyOrder();
  }

  function spacer(height, columns) {
    const tr = document.createElement("tr");
    tr.className = "spacer";
    tr.setAttribute("aria-hidden", "true");
    const td = document.createElement("td");
    td.colSpan = columns;
    td.style.height = height + "px";
    tr.append(td);
    return tr;
  }

  // Only the rows near the visible ones are in the document; spacers stand
  // for the rest, so that the scroll bar measures the whole table.
  function render() {
    if (!shown) return;
    const scroller = $("scroller");
    const columns = shown.info.fields.length;
    const first = Math.max(0, Math.floor(scroller.scrollTop / ROW_HEIGHT) - ROWS_AROUND);
    const visible = Math.ceil(scroller.clientHeight / ROW_HEIGHT) + 2 * ROWS_AROUND;
    const last = Math.min(order.length, first + visible);
    const body = $("body");
    const parts = [spacer(first * ROW_HEIGHT, columns)];
    for (let r = first; r < last; ++r) {
      const tr = document.createElement("tr");
      for (const value of shown.rows[order[r]]) {
        const td = document.createElement("td");
        td.textContent = value;
        tr.append(td);
      }
      parts.push(tr);
    }
    parts.push(spacer((order.length - last) * ROW_HEIGHT, columns));
    body.replaceChildren(...parts);
  }

  // ---- Downloads -----------------------------------------------------------

  function baseName(name) {
    const dot = name.lastIndexOf(".");
    const stem = dot > 0 ? name.slice(0, dot) : name;
    return stem || "records";
  }
  function sqlIdentifier(name) { return '"' + name.replaceAll('"', '""') + '"'; }

  // The SQLite file as fcd export writes it: the records' table named after
  // the file, beside the table `fields` that lists its columns.
  async function sqliteOf(entry, options) {
    if (!sqlEngine) sqlEngine = await initSqlJs({ locateFile: () => "" });
    const typed = options.types;
    const columns = typed ? typedColumnsOf(entry)
      : entry.info.fields.map((f) => ({ ...f, type: "text", sqlType: "TEXT", how: null }));
    let table = baseName(entry.file.name);
    if (table.toLowerCase().startsWith("sqlite_")) table = "_" + table;
    const columnsTable = table.toLowerCase() === "fields" ? "fcd_fields" : "fields";
    const records = new TextDecoder().decode(exportOf(entry, "ndjson", { types: typed, position: options.position }));
    const db = new sqlEngine.Database();
    try {
      db.run("BEGIN");
      db.run("CREATE TABLE IF NOT EXISTS " + sqlIdentifier(columnsTable) +
        ' ("table" TEXT NOT NULL, "number" INTEGER NOT NULL, "name" TEXT NOT NULL, ' +
        '"column" TEXT NOT NULL, "width" INTEGER NOT NULL, "type" TEXT NOT NULL, ' +
        '"inferred" TEXT, PRIMARY KEY ("table", "column"))');
      for (const c of columns)
        db.run("INSERT INTO " + sqlIdentifier(columnsTable) + " VALUES (?, ?, ?, ?, ?, ?, ?)",
          [table, c.number, c.name, c.column, c.width, c.type, typed ? c.how : null]);
      const names = (options.position ? ["_position"] : []).concat(columns.map((c) => c.column));
      const types = (options.position ? ["INTEGER"] : []).concat(columns.map((c) => typed ? c.sqlType : "TEXT"));
      db.run("CREATE TABLE " + sqlIdentifier(table) + " (" +
        names.map((n, i) => sqlIdentifier(n) + " " + types[i]).join(", ") + ")");
      const insert = db.prepare("INSERT INTO " + sqlIdentifier(table) + " VALUES (" +
        names.map(() => "?").join(", ") + ")");
      for (const line of records.split("\n")) {
        if (!line) continue;
        // Integers beyond a double's 53 bits go in exact, as BigInt, from
        // their text.
        const record = JSON.parse(line, (key, value, context) =>
          typeof value === "number" && !Number.isSafeInteger(value) && context &&
          /^-?\d+$/.test(context.source) ? BigInt(context.source) : value);
        insert.run(names.map((n) => {
          const v = record[n];
          return v === true ? 1 : v === false ? 0 : v === undefined ? null : v;
        }));
      }
      insert.free();
      db.run("COMMIT");
      return db.export();
    } finally { db.close(); }
  }

  async function download(format) {
    if (!shown) return;
    const options = { header: $("opt-header").checked, position: $("opt-position").checked,
      types: $("opt-types").checked && format !== "csv" && format !== "tsv" };
    try {
      const bytes = format === "sqlite" ? await sqliteOf(shown, options) : exportOf(shown, format, options);
      const type = { csv: "text/csv", tsv: "text/tab-separated-values", json: "application/json",
        ndjson: "application/x-ndjson", sqlite: "application/vnd.sqlite3" }[format];
      const url = URL.createObjectURL(new Blob([bytes], { type }));
      const link = document.createElement("a");
      link.href = url;
      link.download = baseName(shown.file.name) + "." + format;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
      $("status").textContent = link.download + " made.";
    } catch (e) {
      $("status").textContent = "fcd: " + shown.file.name + ": " + e.message;
    }
  }

  // ---- Controls ------------------------------------------------------------

  $("files").addEventListener("change", (event) => {
    openFiles([...event.target.files]);
    event.target.value = "";
  });
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    openFiles([...e.dataTransfer.files]);
  });
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => e.preventDefault());
  $("encoding").addEventListener("change", () => ready.then(reopenAll));
  $("salvage").addEventListener("change", () => ready.then(reopenAll));
  $("shown").addEventListener("change", (e) => show(opened[Number(e.target.value)]));
  $("filter").addEventListener("input", () => shown && applyOrder());
  $("scroller").addEventListener("scroll", () => requestAnimationFrame(render));
  for (const button of document.querySelectorAll("[data-format]"))
    button.addEventListener("click", () => download(button.dataset.format));
  window.addEventListener("error", (e) => {
    $("status").textContent = "Something went wrong on this page: " + e.message;
  });
  ready.then(() => { document.body.dataset.ready = "true"; });
})();
