"""fcd.export writes what `fcd export` writes, byte for byte."""

from __future__ import annotations

import re
import sqlite3
import warnings
from pathlib import Path
from typing import Dict, List

import pytest

import fcd
from conftest import EXAMPLES, run_fcd

# Options as fcd.export takes them, and as fcd export does.
OPTION_SETS = [
    ({}, []),
    ({"with_position": True, "header": False}, ["--with-position", "--no-header"]),
    ({"fields": ["City", 1]}, ["--fields", "City,1"]),
    ({"types": "infer", "century_pivot": 1950}, ["--types", "infer", "--century-pivot", "1950"]),
    ({"delimiter": ";", "crlf": True, "bom": True},
     ["--delimiter", ";", "--line-ending", "crlf", "--bom"]),
    ({"encoding": "cp850"}, ["--encoding", "cp850"]),
    ({"fields": "1-3,7", "exclude": ["Street"], "limit": 2},
     ["--fields", "1-3,7", "--exclude", "Street", "--limit", "2"]),
    ({"limit": 0}, ["--limit", "0"]),
    ({"column_types": {"Postcode": "integer", 1: "date"}},
     ["--type", "Postcode=integer", "--type", "1=date"]),
    # typed_run.fcd's dates are month first and its prices have a decimal point.
    ({"types": "infer", "date_order": "dmy", "decimal_comma": True, "column_types": {1: "text"}},
     ["--types", "infer", "--date-order", "dmy", "--decimal-comma", "--type", "1=text"]),
    ({"null": "NULL"}, ["--null", "NULL"]),
    # An empty mark is a mark: it is not the same as no null= at all.
    ({"null": ""}, ["--null", ""]),
    ({"quote": "nonnumeric"}, ["--quote", "nonnumeric"]),
    ({"quote": "ALL", "null": "-", "delimiter": ";"},
     ["--quote", "all", "--null", "-", "--delimiter", ";"]),
    ({"dialect": "postgres"}, ["--dialect", "postgres"]),
    ({"dialect": "mysql", "types": "infer", "table": "people"},
     ["--dialect", "mysql", "--types", "infer", "--table", "people"]),
    ({"decimal_comma": True}, ["--decimal-comma"]),
]


def cli_output(path: Path, fmt: str, cli_options: List[str], out: Path) -> bytes:
    run_fcd("export", "-q", "-f", fmt, *cli_options, "-o", str(out), str(path))
    return out.read_bytes()


def takes(fmt: str, options: Dict) -> bool:
    """Whether fcd export takes the options with the format."""
    keys = options.keys()
    typed = options.get("types") == "infer" or "column_types" in keys
    if {"delimiter", "quote"} & keys and fmt != "csv":
        return False
    if fmt not in ("csv", "tsv") and {"header", "crlf", "bom"} & keys:
        return False
    if fmt in ("csv", "tsv") and typed:
        return False
    if fmt == "xlsx" and "column_types" in keys:
        return False
    if {"date_order", "decimal_comma"} & keys and not typed:
        return False
    if "table" in keys and fmt not in ("sqlite", "sql"):
        return False
    return "dialect" not in keys or fmt == "sql"


def names_addresses_fields(options: Dict) -> bool:
    """Whether the options name fields that only the address list has."""
    named = options.get("column_types", {})
    return "fields" in options or any(isinstance(field, str) for field in named)


def inputs(options: Dict, databases: Path) -> List[Path]:
    """The databases a case exports: every one, or the address list alone."""
    paths = [EXAMPLES / "addresses.fcd", EXAMPLES / "books.fcd", databases / "typed_run.fcd",
             databases / "varied_linked_3.fcd"]
    return paths[:1] if names_addresses_fields(options) else paths


@pytest.mark.parametrize("fmt, options, cli_options", [
    (fmt, options, cli_options)
    for fmt in ("csv", "tsv", "json", "ndjson", "sql")
    for options, cli_options in OPTION_SETS
    if takes(fmt, options)
])
def test_text_formats_are_fcds_bytes(
    fmt: str, options: Dict, cli_options: List[str], databases: Path, tmp_path: Path
) -> None:
    for path in inputs(options, databases):
        expected = cli_output(path, fmt, cli_options, tmp_path / f"cli.{fmt}")
        out = tmp_path / f"py.{fmt}"
        done = fcd.export(path, out, format=fmt, **options)
        assert out.read_bytes() == expected, path
        records = len(fcd.open(path))
        if options.get("limit") is not None:
            records = min(records, options["limit"])
        assert done == fcd.Exported(records=records, whole=True)


def tables(path: Path) -> Dict[str, object]:
    with sqlite3.connect(path) as db:
        out: Dict[str, object] = {}
        for name, sql in db.execute("SELECT name, sql FROM sqlite_master ORDER BY name"):
            rows = db.execute(f'SELECT * FROM "{name}"').fetchall() if sql else None
            out[name] = (sql, rows)
        return out


@pytest.mark.parametrize("options, cli_options", [
    ({}, []),
    ({"types": "infer", "table": "people"}, ["--types", "infer", "--table", "people"]),
] + [(options, cli_options) for options, cli_options in OPTION_SETS[1:]
     if takes("sqlite", options)])
def test_sqlite_holds_fcds_tables(
    options: Dict, cli_options: List[str], databases: Path, tmp_path: Path
) -> None:
    paths = [EXAMPLES / "addresses.fcd", databases / "typed_linked.fcd"]
    for path in paths[:1] if names_addresses_fields(options) else paths:
        cli = tmp_path / "cli.sqlite"
        cli.unlink(missing_ok=True)
        run_fcd("export", "-q", *cli_options, "-o", str(cli), str(path))
        # The format from the name, as fcd takes it.
        ours = tmp_path / "py.db"
        ours.unlink(missing_ok=True)
        fcd.export(path, ours, **options)
        assert tables(ours) == tables(cli)


def sheets(path: Path) -> Dict[str, object]:
    """Each sheet of a workbook: its cells' values and number formats, and its frozen panes."""
    openpyxl = pytest.importorskip("openpyxl", reason="needs openpyxl (Debian: python3-openpyxl)")
    book = openpyxl.load_workbook(path)
    return {
        sheet.title: ([[(c.value, c.number_format) for c in row] for row in sheet.iter_rows()],
                      sheet.freeze_panes)
        for sheet in book.worksheets
    }


@pytest.mark.parametrize("options, cli_options", [
    (options, cli_options) for options, cli_options in OPTION_SETS if takes("xlsx", options)
])
def test_workbooks_hold_fcds_cells(
    options: Dict, cli_options: List[str], databases: Path, tmp_path: Path
) -> None:
    # A workbook carries the time it was made: its cells are compared, not its bytes.
    for path in inputs(options, databases):
        cli_output(path, "xlsx", cli_options, tmp_path / "cli.xlsx")
        expected = sheets(tmp_path / "cli.xlsx")
        fcd.export(path, tmp_path / "py.xlsx", format="xlsx", **options)
        assert sheets(tmp_path / "py.xlsx") == expected, path


def content(path: Path) -> object:
    """A workbook's sheets, or any other file's bytes."""
    return sheets(path) if path.read_bytes()[:2] == b"PK" else path.read_bytes()


@pytest.mark.parametrize("name, options, cli_options", [
    ("out.sql", {}, []),
    ("out.xlsx", {"types": "infer"}, ["--types", "infer"]),
    # A dialect alone means sql, whatever the name.
    ("out.csv", {"dialect": "Postgres"}, ["--dialect", "postgres"]),
    ("out.txt", {"dialect": "mysql", "column_types": {"Postcode": "integer"}},
     ["--dialect", "mysql", "--type", "Postcode=integer"]),
])
def test_the_name_or_a_dialect_chooses_the_format_as_fcd_does(
    name: str, options: Dict, cli_options: List[str], sample: Path, tmp_path: Path
) -> None:
    (tmp_path / "cli").mkdir()
    (tmp_path / "py").mkdir()
    run_fcd("export", "-q", *cli_options, "-o", str(tmp_path / "cli" / name), str(sample))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", fcd.FcdWarning)
        fcd.export(sample, tmp_path / "py" / name, **options)
    assert content(tmp_path / "py" / name) == content(tmp_path / "cli" / name)


@pytest.mark.parametrize("options, says", [
    ({"date_order": "xyz"}, "date_order is dmy, mdy or ymd, not 'xyz'"),
    ({"quote": "some"}, "quote is minimal, all or nonnumeric, not 'some'"),
    ({"dialect": "oracle"}, "dialect is sqlite, postgres or mysql, not 'oracle'"),
    ({"format": "sql", "null": 0}, "null is the text written for an empty value, not 0"),
    ({"format": "json", "column_types": ["Year=integer"]}, "column_types maps fields to types"),
    ({"format": "json", "column_types": {True: "text"}}, "by name or number, not True"),
    ({"format": "json", "column_types": {"Year": "x=integer"}}, "not 'x=integer'"),
])
def test_option_values_fcd_has_no_words_for_are_refused_before_reading(
    options: Dict, says: str, tmp_path: Path
) -> None:
    # The input does not exist: the options are refused before it is read.
    with pytest.raises(fcd.UsageError, match=re.escape(says)):
        fcd.export(tmp_path / "missing.fcd", tmp_path / "out.json", **options)
    assert list(tmp_path.iterdir()) == []


def test_bytes_and_salvage_export_as_fcd_does(databases: Path, tmp_path: Path) -> None:
    path = databases / "cut_short.fcd"
    expected = run_fcd("export", "--salvage", "-f", "csv", str(path), check=False).stdout
    with pytest.warns(fcd.FcdWarning, match="salvaged"):
        done = fcd.export(path.read_bytes(), tmp_path / "out.csv", salvage=True)
    assert (tmp_path / "out.csv").read_bytes() == expected
    assert done.records == 4 and not done.whole


def test_a_failed_export_leaves_nothing_and_an_old_output_as_it_was(
    databases: Path, tmp_path: Path
) -> None:
    out = tmp_path / "out.csv"
    out.write_bytes(b"before")
    with pytest.raises(fcd.CutShort):
        fcd.export(databases / "cut_short.fcd", out)
    with pytest.raises(fcd.FileError):
        fcd.export(EXAMPLES / "books.fcd", tmp_path / "no" / "such" / "folder" / "out.csv")
    assert out.read_bytes() == b"before"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.csv"]


def test_an_output_never_replaces_the_input(sample: Path) -> None:
    before = sample.read_bytes()
    for source in (sample, str(sample)):
        with pytest.raises(fcd.UsageError, match="would replace"):
            fcd.export(source, sample, format="csv")
    with open(sample, "rb") as source, pytest.raises(fcd.UsageError, match="would replace"):
        fcd.export(source, sample, format="csv")
    assert sample.read_bytes() == before


def test_an_output_is_never_written_over_a_database(sample: Path, tmp_path: Path) -> None:
    other = tmp_path / "other.csv"
    other.write_bytes(sample.read_bytes())
    with pytest.raises(fcd.UsageError, match="is a First Choice database"):
        fcd.export(EXAMPLES / "books.fcd", other)
    assert other.read_bytes() == sample.read_bytes()


# Values that no format takes, in fcd's words too.
REFUSED_VALUES = [
    ("json", {"column_types": {"Year": "colour"}}, ["--type", "Year=colour"]),
    ("sql", {"column_types": {"": "integer"}}, ["--type", "=integer"]),
    ("csv", {"null": "a,b"}, ["--null", "a,b"]),
    ("tsv", {"null": "a\tb"}, ["--null", "a\tb"]),
]


@pytest.mark.parametrize("fmt, options, cli_options", [
    (fmt, options, cli_options)
    for fmt in ("csv", "tsv", "json", "ndjson", "sqlite", "xlsx", "sql")
    for options, cli_options in OPTION_SETS
    if not takes(fmt, options)
] + REFUSED_VALUES)
def test_options_a_format_does_not_take_are_refused_as_fcd_refuses_them(
    fmt: str, options: Dict, cli_options: List[str], sample: Path, tmp_path: Path
) -> None:
    out = tmp_path / f"out.{fmt}"
    cli = run_fcd("export", "-f", fmt, *cli_options, "-o", str(out), str(sample), check=False)
    assert cli.returncode == 2
    with pytest.raises(fcd.UsageError) as raised:
        fcd.export(sample, out, format=fmt, **options)
    assert not out.exists()
    message = cli.stderr.decode().splitlines()[0]
    assert message.startswith("fcd: ")
    assert str(raised.value) == message[len("fcd: "):]


def test_a_column_the_input_lacks_is_refused_in_fcds_words(sample: Path, tmp_path: Path) -> None:
    # fcd refuses it for that input, after the name of the file.
    out = tmp_path / "out.ndjson"
    cli = run_fcd("export", "-f", "ndjson", "--type", "Nope=integer", "-o", str(out), str(sample),
                  check=False)
    with pytest.raises(fcd.UsageError) as raised:
        fcd.export(sample, out, column_types={"Nope": "integer"})
    assert cli.stderr.decode() == f"fcd: {sample}: {raised.value}\n"
    assert not out.exists()


def test_a_file_named_dash_is_a_file(sample: Path, tmp_path: Path, monkeypatch) -> None:
    # fcd reads standard input for "-"; a Python path "-" is the file so named.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "-").write_bytes(sample.read_bytes())
    assert len(fcd.open("-")) == 32
    fcd.export(sample, Path("out.csv"))
    (tmp_path / "-").unlink()
    fcd.export(sample, "-", format="csv")
    assert (tmp_path / "-").read_bytes() == (tmp_path / "out.csv").read_bytes()
