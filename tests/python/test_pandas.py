"""Database.to_pandas against `fcd export -f json`, as text and typed."""

from __future__ import annotations

import datetime
import math
from pathlib import Path

import pytest

import fcd
from conftest import exported_json, sound_databases

pandas = pytest.importorskip("pandas")

DTYPES = {"integer": "Int64", "real": "float64", "date": "datetime64[ns]",
          "boolean": "boolean", "text": "object"}


def plain(value: object) -> object:
    """A frame's value as JSON has it."""
    if value is None or value is pandas.NA or value is pandas.NaT:
        return None
    if isinstance(value, float) and math.isnan(value):
        return None
    if isinstance(value, (pandas.Timestamp, datetime.date)):
        return value.strftime("%Y-%m-%d") if value.year >= 1000 else value.isoformat()
    if hasattr(value, "item"):
        return value.item()
    return value


def test_text_frames_hold_every_value(databases: Path) -> None:
    for path in sound_databases(databases):
        expected = exported_json(path)
        with fcd.open(path) as db:
            frame = db.to_pandas()
        assert list(frame.columns) == [f["column"] for f in expected["fields"]]
        assert frame.to_dict("records") == expected["records"], path
        assert all(str(t) == "object" for t in frame.dtypes)


def test_inferred_types_are_fcds(databases: Path) -> None:
    seen = set()
    for path in sound_databases(databases):
        expected = exported_json(path, "--types", "infer")
        with fcd.open(path) as db:
            frame = db.to_pandas(types="infer")
        for field in expected["fields"]:
            column = frame[field["column"]]
            assert str(column.dtype) == DTYPES[field["type"]], (path, field)
            seen.add(field["type"])
        rows = [{k: plain(v) for k, v in row.items()} for row in frame.to_dict("records")]
        assert rows == expected["records"], path
    assert seen == set(DTYPES)


def test_a_pivot_moves_two_digit_years(databases: Path) -> None:
    with fcd.open(databases / "typed_run.fcd") as db:
        joined = db.to_pandas(types="infer", century_pivot=1950)["Joined"]
    assert [plain(v) for v in joined] == ["1988-08-27", "1999-12-31", None, "2003-01-02"]
    with fcd.open(databases / "typed_run.fcd") as db:
        joined = db.to_pandas(types="infer", century_pivot=2000)["Joined"]
    assert [plain(v) for v in joined][:2] == ["2088-08-27", "2099-12-31"]


def test_raw_frames_hold_bytes(sample: Path) -> None:
    with fcd.open(sample, encoding="raw") as db:
        frame = db.to_pandas()
        first = next(iter(db))
    assert frame.iloc[0].tolist() == first.values()
