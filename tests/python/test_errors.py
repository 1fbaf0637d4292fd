"""Failures as the exceptions under fcd.Error, with fcd's messages, and
what the reading reports as warnings of fcd.FcdWarning."""

from __future__ import annotations

import errno
import warnings
from pathlib import Path

import pytest

import fcd
from conftest import exported_json, run_fcd


def fcd_problem(path: Path, *options: str) -> str:
    """What `fcd export` says of the file on standard error, without "fcd: "."""
    done = run_fcd("export", *options, str(path), check=False)
    assert done.returncode == 1
    line = done.stderr.decode().splitlines()[0]
    assert line.startswith("fcd: ")
    return line[len("fcd: "):]


@pytest.mark.parametrize(
    "name, error, also",
    [
        ("not_a_database", fcd.NotADatabase, None),
        ("damaged.fcd", fcd.Damaged, None),
        ("cut_short.fcd", fcd.CutShort, None),
        ("missing.fcd", fcd.FileError, OSError),
        ("a_folder", fcd.FileError, OSError),
    ],
)
def test_each_failure_has_its_class_and_fcds_message(
    name: str, error: type, also: type, databases: Path, tmp_path: Path
) -> None:
    (tmp_path / "not_a_database").write_bytes(b"name,city\nAnn,Leeds\n" * 40)
    (tmp_path / "a_folder").mkdir()
    path = databases / name if (databases / name).exists() else tmp_path / name
    with pytest.raises(error) as raised:
        fcd.open(path)
    assert type(raised.value) is error
    assert isinstance(raised.value, fcd.Error)
    if also:
        assert isinstance(raised.value, also)
    expected = fcd_problem(path).replace("--salvage", "salvage=True")
    assert str(raised.value) == expected
    assert raised.value.name == str(path)
    # The same from bytes, named so.
    if path.is_file():
        with pytest.raises(error) as from_bytes:
            fcd.open(path.read_bytes())
        assert str(from_bytes.value) == "bytes: " + expected.split(": ", 1)[1]


def test_failures_carry_their_details(databases: Path, tmp_path: Path) -> None:
    with pytest.raises(fcd.CutShort) as cut:
        fcd.open(databases / "cut_short.fcd")
    assert cut.value.size == (databases / "cut_short.fcd").stat().st_size
    with pytest.raises(fcd.Damaged) as damaged:
        fcd.open(databases / "damaged.fcd")
    assert "248 fields" in damaged.value.reason
    with pytest.raises(fcd.FileError) as missing:
        fcd.open(tmp_path / "missing.fcd")
    assert missing.value.errno == errno.ENOENT
    assert missing.value.filename == str(tmp_path / "missing.fcd")


@pytest.mark.parametrize("name", ["cut_short.fcd", "damaged.fcd"])
def test_salvage_gives_the_records_back(name: str, databases: Path) -> None:
    path = databases / name
    expected = exported_json(path, "--salvage", check=False)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with fcd.open(path, salvage=True) as db:
            assert db.salvaged
            records = [dict(r) for r in db]
            assert [f._asdict() for f in db.fields] == expected["fields"]
    assert records == expected["records"] and records
    assert any(issubclass(w.category, fcd.FcdWarning) and "salvaged" in str(w.message)
               for w in caught)


def test_a_record_past_the_end_is_a_warning_from_the_callers_line(databases: Path) -> None:
    path = databases / "cut_record.fcd"
    expected = fcd_problem(path)
    with pytest.warns(fcd.FcdWarning) as caught:
        with fcd.open(path) as db:
            records = list(db)
    assert len(records) == 4 == len(exported_json(path, check=False)["records"])
    assert [str(w.message) for w in caught] == [
        expected.replace("warning: ", "").replace("--salvage", "salvage=True")
    ]
    assert caught[0].filename == __file__


@pytest.mark.parametrize(
    "call, match",
    [
        (lambda p, out: fcd.export(p, out / "x.txt"), "says no format"),
        (lambda p, out: fcd.export(p, out / "x.csv", format="xml"), "no format xml"),
        (lambda p, out: fcd.export(p, out / "x.csv", types="guess"), "text or infer"),
        (lambda p, out: fcd.export(p, out / "x.csv", fields="Nope"), "Nope"),
        (lambda p, out: fcd.export(p, out / "x.csv", delimiter="::"), "one character"),
        (lambda p, out: fcd.export(p, out / "x.csv", limit=-1), "whole number"),
        (lambda p, out: fcd.export(p, out / "x.csv", fields="3-1"), "ends before it starts"),
        (lambda p, out: fcd.export(p, out / "x.csv", exclude="1-7"), "leaves no field"),
        (lambda p, out: fcd.export(p, out / "x.json", encoding="raw"), "raw"),
        (lambda p, out: fcd.export(p, out / "x.json", types="infer", century_pivot=10), "pivot"),
        (lambda p, out: fcd.export(p, out / "x.json", century_pivot=1950), "needs types"),
        (lambda p, out: fcd.export(p, p, format="csv"), "never writes over"),
        (lambda p, out: fcd.open(p).to_pandas(types="guess"), "text or infer"),
    ],
)
def test_requests_that_cannot_be_carried_out_are_usage_errors(
    call, match: str, sample: Path, tmp_path: Path
) -> None:
    before = sample.read_bytes()
    with pytest.raises(fcd.UsageError, match=match) as raised:
        call(sample, tmp_path)
    assert isinstance(raised.value, ValueError)
    assert sample.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["addresses.fcd"]


def test_warnings_can_be_made_errors(databases: Path) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("error", fcd.FcdWarning)
        with fcd.open(databases / "cut_record.fcd") as db:
            with pytest.raises(fcd.FcdWarning):
                list(db)
