"""Reads fcd's workbooks back for the tests, and prints rows as
parse_back.py does: each cell as "<byte length>:<UTF-8 bytes>", each row
closed by a newline. Each sheet starts with a row "#sheet", WORKBOOK, NAME.

  xlsx_read_back.py values PROFILE OUTDIR WORKBOOK...
      the sheets' values as LibreOffice (headless) reads them and writes
      them as CSV, every sheet of every workbook in one run
  xlsx_read_back.py cells WORKBOOK
      through openpyxl: rows "#freeze" (the frozen pane's top left cell),
      "#bold" (1 or 0 per header cell), "#width" (each column's width,
      whole characters), "#formulas" (how many cells hold one), then the
      cells as KIND:VALUE, KIND s text, n number, d date (YYYY-MM-DD), b
      truth value, e empty
"""
import csv
import io
import os
import re
import subprocess
import sys
import zipfile

MARK = "#sheet"
# Comma, double quote, UTF-8, from line 1, standard cell format, every
# sheet to a file of its own (-1), values as they are rather than shown.
FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"


def emit(rows):
    out = sys.stdout.buffer
    for row in rows:
        for cell in row:
            data = cell.encode("utf-8")
            out.write(b"%d:" % len(data) + data)
        out.write(b"\n")


def sheet_names(path):
    with zipfile.ZipFile(path) as z:
        workbook = z.read("xl/workbook.xml").decode("utf-8")
    return [unescape(n) for n in re.findall(r'<sheet name="([^"]*)"', workbook)]


def unescape(text):
    for entity, char in (("&lt;", "<"), ("&gt;", ">"), ("&quot;", '"'), ("&apos;", "'")):
        text = text.replace(entity, char)
    return text.replace("&amp;", "&")


def values(profile, outdir, workbooks):
    env = dict(os.environ, HOME=profile)
    subprocess.run(
        ["soffice", "-env:UserInstallation=file://" + profile, "--headless",
         "--convert-to", FILTER, "--outdir", outdir] + workbooks,
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=True)
    rows = []
    for workbook in workbooks:
        stem = os.path.splitext(os.path.basename(workbook))[0]
        for name in sheet_names(workbook):
            rows.append([MARK, workbook, name])
            with open(os.path.join(outdir, stem + "-" + name + ".csv"), newline="",
                      encoding="utf-8") as f:
                rows.extend(csv.reader(io.StringIO(f.read(), newline=""), strict=True))
    emit(rows)


def kind_and_value(cell):
    if cell.value is None:
        return "e:"
    if cell.is_date:
        return "d:" + cell.value.strftime("%Y-%m-%d")
    if cell.data_type == "b":
        return "b:" + ("true" if cell.value else "false")
    if cell.data_type == "n":
        v = cell.value
        return "n:" + (str(int(v)) if float(v).is_integer() else repr(float(v)))
    return "s:" + str(cell.value)


def cells(path):
    import openpyxl

    # From a stream: openpyxl goes by a file name's extension.
    with open(path, "rb") as f:
        book = openpyxl.load_workbook(f)
    with zipfile.ZipFile(path) as z:
        sheet_xml = {n: z.read(n).decode("utf-8") for n in z.namelist()
                     if n.startswith("xl/worksheets/sheet")}
    rows = []
    for index, sheet in enumerate(book.worksheets, 1):
        rows.append([MARK, path, sheet.title])
        rows.append(["#freeze", sheet.freeze_panes or ""])
        header = next(sheet.iter_rows(min_row=1, max_row=1), ())
        rows.append(["#bold"] + ["1" if c.font.b else "0" for c in header])
        widths = []
        for c in header:
            width = sheet.column_dimensions[c.column_letter].width
            widths.append(str(int(width)) if width is not None else "")
        rows.append(["#width"] + widths)
        formulas = len(re.findall(r"<f[ >]", sheet_xml["xl/worksheets/sheet%d.xml" % index]))
        rows.append(["#formulas", str(formulas)])
        for row in sheet.iter_rows():
            rows.append([kind_and_value(c) for c in row])
    emit(rows)


def main():
    if sys.argv[1] == "values":
        values(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif sys.argv[1] == "cells":
        cells(sys.argv[2])
    else:
        sys.exit("usage: xlsx_read_back.py values PROFILE OUTDIR WORKBOOK... | cells WORKBOOK")


if __name__ == "__main__":
    main()
