"""Parses an fcd output file back and prints its rows, each cell as
"<byte length>:<UTF-8 bytes>" and each row closed by a newline, so that the
test compares exact values. Usage: parse_back.py FORMAT FILE"""
import csv
import io
import json
import sys


def tsv_unescape(cell):
    out, i = [], 0
    while i < len(cell):
        if cell[i] == "\\" and i + 1 < len(cell):
            out.append({"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}[cell[i + 1]])
            i += 2
        else:
            out.append(cell[i])
            i += 1
    return "".join(out)


def rows_of(fmt, path):
    if fmt == "csv" or fmt.startswith("csv:"):  # csv:; for another delimiter
        delimiter = fmt[4:] or ","
        with open(path, newline="", encoding="utf-8-sig") as f:
            data = f.read()
        if data and not data.endswith("\n"):
            raise ValueError("CSV rows end in a line end")
        return list(csv.reader(io.StringIO(data, newline=""), delimiter=delimiter, strict=True))
    if fmt == "tsv":
        with open(path, newline="", encoding="utf-8") as f:
            lines = f.read().split("\n")
        if lines[-1] != "":
            raise ValueError("TSV ends in a newline")
        return [[tsv_unescape(c) for c in line.split("\t")] for line in lines[:-1]]
    if fmt == "json":
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        if set(doc) != {"fields", "records"}:
            raise ValueError("keys: %s" % sorted(doc))
        header = [field["column"] for field in doc["fields"]]
        rows = [header]
        for record in doc["records"]:
            keys = [k for k in record if k != "_position"]
            if keys != header:
                raise ValueError("record keys %s" % keys)
            rows.append([str(record[k]) for k in record])
        if doc["records"] and "_position" in doc["records"][0]:
            rows[0] = ["_position"] + header
        return rows
    if fmt == "ndjson":
        rows = []
        with open(path, encoding="utf-8") as f:
            for line in f:
                record = json.loads(line)
                if not rows:
                    rows.append(list(record))
                elif list(record) != rows[0]:
                    raise ValueError("keys differ between lines")
                rows.append([str(v) for v in record.values()])
        return rows
    if fmt == "json-report":  # fcd salvage --report: one row per record
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        return [[str(r["position"]), r["state"], ",".join(map(str, r["fieldsLost"]))]
                for r in doc["records"]]
    raise ValueError("unknown format " + fmt)


if __name__ == "__main__":
    out = sys.stdout.buffer
    for row in rows_of(sys.argv[1], sys.argv[2]):
        for cell in row:
            data = cell.encode("utf-8")
            out.write(b"%d:" % len(data) + data)
        out.write(b"\n")
