"""Reads an fcd output back as a program that takes it would, and prints
its rows as one JSON list. Usage: shaping_read_back.py MODE FILE, MODE one of
csv (Python's csv reader; csv:; for another delimiter), csv-nonnumeric (the same with QUOTE_NONNUMERIC:
unquoted values become numbers), tsv (the text format of PostgreSQL's COPY:
\\N alone is null, backslash escapes), json and ndjson (the records)."""
import csv
import json
import sys

from parse_back import tsv_unescape


def tsv_cell(cell):
    return None if cell == "\\N" else tsv_unescape(cell)


def rows_of(mode, path):
    if mode.startswith("csv"):  # csv:; for another delimiter
        quoting = csv.QUOTE_NONNUMERIC if mode == "csv-nonnumeric" else csv.QUOTE_MINIMAL
        delimiter = mode[4:] if mode.startswith("csv:") else ","
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.reader(f, strict=True, quoting=quoting, delimiter=delimiter))
    if mode == "tsv":
        with open(path, newline="", encoding="utf-8") as f:
            lines = f.read().split("\n")
        assert lines[-1] == "", "TSV ends in a newline"
        return [[tsv_cell(c) for c in line.split("\t")] for line in lines[:-1]]
    if mode == "json":
        with open(path, encoding="utf-8") as f:
            return json.load(f)["records"]
    if mode == "ndjson":
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]
    raise ValueError("unknown mode " + mode)


print(json.dumps(rows_of(sys.argv[1], sys.argv[2]), ensure_ascii=False))
