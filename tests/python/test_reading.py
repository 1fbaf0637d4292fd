"""Opening databases and reading their fields and records, against what
`fcd export -f json` and `fcd info` give for the same file."""

from __future__ import annotations

import io
import json
import os
from pathlib import Path

import pytest

import fcd
from conftest import EXAMPLES, exported_json, run_fcd, sound_databases


def test_fields_records_and_counts_are_those_of_fcd(databases: Path) -> None:
    files = sound_databases(databases)
    assert len(files) >= 16
    layouts = set()
    for path in files:
        expected = exported_json(path, "--with-position")
        info = json.loads(run_fcd("info", "-f", "json", str(path)).stdout)[0]
        with fcd.open(path) as db:
            assert [f._asdict() for f in db.fields] == expected["fields"], path
            records = list(db)
            assert [{"_position": r.position} | dict(r) for r in records] == expected["records"]
            assert len(db) == info["records"] == len(records), path
            assert db.size == info["size"] == path.stat().st_size
            assert db.format_name == info["format"]
            assert not db.salvaged
            layouts.add(db.layout)
    assert layouts == {"run", "linked"}


@pytest.mark.parametrize(
    "how",
    ["str", "pathlike", "bytes", "bytearray", "memoryview", "strided memoryview", "file object",
     "bytesio"],
)
def test_every_kind_of_source_reads_the_same(how: str, sample: Path) -> None:
    data = sample.read_bytes()
    sources = {
        "str": lambda: str(sample),
        "pathlike": lambda: sample,
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(data),
        "strided memoryview": lambda: memoryview(bytes(b for b in data for _ in (0, 1)))[::2],
        "file object": lambda: open(sample, "rb"),
        "bytesio": lambda: io.BytesIO(data),
    }
    source = sources[how]()
    with fcd.open(source) as db:
        records = [dict(r) for r in db]
        name = db.name
    with fcd.open(sample) as db:
        assert records == [dict(r) for r in db]
    expected_name = {"str": str(sample), "pathlike": str(sample), "file object": str(sample)}
    assert name == expected_name.get(how, "bytes")
    if hasattr(source, "close"):
        source.close()


def test_a_text_file_object_is_refused(sample: Path) -> None:
    with open(sample, encoding="latin1") as text:
        with pytest.raises(fcd.UsageError, match="binary mode"):
            fcd.open(text)
    with pytest.raises(TypeError):
        fcd.open(42)  # type: ignore[arg-type]


def test_record_by_name_column_index_and_as_mapping(databases: Path) -> None:
    # A varied database has fields with empty and repeated names, whose
    # columns (field_N, NAME_2) differ from their names.
    for path in sorted(databases.glob("varied_*.fcd")):
        with fcd.open(path) as db:
            fields = db.fields
            record = next(iter(db))
        assert len(record) == len(fields)
        assert record.keys() == [f.column for f in fields] == list(record)
        assert record.values() == [record[i] for i in range(len(fields))]
        assert record[-1] == record[len(fields) - 1]
        assert record.items() == list(zip(record.keys(), record.values()))
        for f in fields:
            assert record[f.column] == record[f.number - 1]
        # A field's name gives the first field that has it, unless a column has it.
        columns = {f.column for f in fields}
        for f in fields:
            if f.name and f.name not in columns:
                first = next(g for g in fields if g.name == f.name)
                assert record[f.name] == record[first.number - 1]
    with pytest.raises(KeyError):
        record["no such field"]
    with pytest.raises(IndexError):
        record[len(fields)]


def test_records_compare_by_position_and_values(sample: Path) -> None:
    with fcd.open(sample) as db:
        first, second = list(db)[:2]
        again = next(iter(db))
    assert first == again and first != second
    assert first != dict(first)
    assert repr(first).startswith(f"Record(position={first.position}, {{'Name': ")


def test_record_at_gives_each_record_back(databases: Path) -> None:
    for path in [EXAMPLES / "books.fcd", databases / "varied_linked_2.fcd",
                 databases / "variety_run_8.fcd"]:
        with fcd.open(path) as db:
            records = list(db)
            for record in reversed(records):
                assert db.record_at(record.position) == record
            with pytest.raises(fcd.NoRecord) as raised:
                db.record_at(records[0].position + 1)
            assert isinstance(raised.value, KeyError)
            expected = run_fcd("record", str(path), str(records[0].position + 1), check=False)
            assert f"fcd: {raised.value}\n" == expected.stderr.decode()


def test_raw_gives_the_bytes_as_stored(sample: Path) -> None:
    with fcd.open(sample, encoding="raw") as raw, fcd.open(sample) as text:
        raw_records, text_records = list(raw), list(text)
        assert raw.fields == text.fields
    assert all(isinstance(v, bytes) for r in raw_records for v in r.values())
    for raw_record, text_record in zip(raw_records, text_records):
        assert [v.decode("cp437") for v in raw_record.values()] == text_record.values()
    tsv = run_fcd("export", "-f", "tsv", "--no-header", "--encoding", "raw", str(sample)).stdout
    assert tsv.split(b"\n")[0].split(b"\t") == raw_records[0].values()


def test_another_code_page_converts_as_fcd_does(sample: Path) -> None:
    expected = exported_json(sample, "--encoding", "cp850")["records"]
    with fcd.open(sample, encoding="cp850") as db:
        assert [dict(r) for r in db] == expected
    with pytest.raises(fcd.Error, match="nosuchpage"):
        fcd.open(sample, encoding="nosuchpage")


def test_a_closed_database_refuses_work_and_an_open_pass_ends_cleanly(sample: Path) -> None:
    db = fcd.open(sample)
    records = db.records(batch=2)
    first = next(records)
    db.close()
    assert db.closed
    # The batch read before the close is still given; then the pass fails.
    assert next(records).position > first.position
    with pytest.raises(fcd.UsageError, match="closed database"):
        next(records)
    for use in (lambda: db.fields, lambda: len(db), lambda: list(db), lambda: db.record_at(0)):
        with pytest.raises(fcd.UsageError, match="closed"):
            use()
    db.close()


def test_the_context_manager_closes(sample: Path) -> None:
    with fcd.open(os.fspath(sample)) as db:
        assert not db.closed
    assert db.closed
