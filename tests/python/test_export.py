"""fcd.export writes what `fcd export` writes, byte for byte."""

from __future__ import annotations

import sqlite3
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
]


def cli_output(path: Path, fmt: str, cli_options: List[str], out: Path) -> bytes:
    run_fcd("export", "-q", "-f", fmt, *cli_options, "-o", str(out), str(path))
    return out.read_bytes()


def takes(fmt: str, options: Dict) -> bool:
    """Whether fcd export takes the options with the format."""
    csv_only = {"delimiter"}
    delimited = {"header", "crlf", "bom"}
    if fmt in ("tsv",) and csv_only & options.keys():
        return False
    if fmt not in ("csv", "tsv") and delimited & options.keys():
        return False
    if fmt in ("csv", "tsv") and options.get("types") == "infer":
        return False
    return True


@pytest.mark.parametrize("fmt, options, cli_options", [
    (fmt, options, cli_options)
    for fmt in ("csv", "tsv", "json", "ndjson")
    for options, cli_options in OPTION_SETS
    if takes(fmt, options)
])
def test_text_formats_are_fcds_bytes(
    fmt: str, options: Dict, cli_options: List[str], databases: Path, tmp_path: Path
) -> None:
    for path in [EXAMPLES / "addresses.fcd", EXAMPLES / "books.fcd", databases / "typed_run.fcd",
                 databases / "varied_linked_3.fcd"]:
        if "fields" in options and path.name != "addresses.fcd":
            continue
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
])
def test_sqlite_holds_fcds_tables(
    options: Dict, cli_options: List[str], databases: Path, tmp_path: Path
) -> None:
    for path in [EXAMPLES / "addresses.fcd", databases / "typed_linked.fcd"]:
        cli = tmp_path / "cli.sqlite"
        cli.unlink(missing_ok=True)
        run_fcd("export", "-q", *cli_options, "-o", str(cli), str(path))
        # The format from the name, as fcd takes it.
        ours = tmp_path / "py.db"
        ours.unlink(missing_ok=True)
        fcd.export(path, ours, **options)
        assert tables(ours) == tables(cli)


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


@pytest.mark.parametrize("fmt, options, cli_options", [
    (fmt, options, cli_options)
    for fmt in ("csv", "tsv", "json", "ndjson", "sqlite")
    for options, cli_options in OPTION_SETS
    if not takes(fmt, options) or (fmt == "sqlite" and "delimiter" in options)
])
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


def test_a_file_named_dash_is_a_file(sample: Path, tmp_path: Path, monkeypatch) -> None:
    # fcd reads standard input for "-"; a Python path "-" is the file so named.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "-").write_bytes(sample.read_bytes())
    assert len(fcd.open("-")) == 32
    fcd.export(sample, Path("out.csv"))
    (tmp_path / "-").unlink()
    fcd.export(sample, "-", format="csv")
    assert (tmp_path / "-").read_bytes() == (tmp_path / "out.csv").read_bytes()
