"""fcd.dask: batches converted on a Dask cluster, byte for byte as the build's
`fcd export -o DIR/` converts them, and records as a bag."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest

pytest.importorskip("dask", reason="fcd.dask needs Dask (Debian: python3-dask)")
distributed = pytest.importorskip(
    "distributed", reason="fcd.dask's cluster tests need distributed (Debian: python3-distributed)"
)

import fcd  # noqa: E402
import fcd.dask  # noqa: E402

SOURCE_DIR = Path(os.environ.get("FCD_SOURCE_DIR", Path(__file__).resolve().parents[2]))
FCD = Path(os.environ.get("FCD_BINARY", SOURCE_DIR / "build" / "bin" / "fcd"))
MAKE_SAMPLES = FCD.parent / "fcd_make_samples"


def run_fcd(*args: str) -> subprocess.CompletedProcess:
    if not FCD.exists() or not MAKE_SAMPLES.exists():
        pytest.skip(f"the build's fcd and fcd_make_samples are not in {FCD.parent} (FCD_BINARY)")
    return subprocess.run([str(FCD), *args], capture_output=True, text=True)


def tree(folder: Path) -> Dict[str, bytes]:
    """Every file and folder below `folder`: files by their bytes, folders as b"/"."""
    found = {}
    for path in sorted(folder.rglob("*")):
        found[str(path.relative_to(folder))] = b"/" if path.is_dir() else path.read_bytes()
    return found


def fcd_problems(stderr: str) -> Dict[str, str]:
    """fcd's line on standard error for each input, in the package's words."""
    problems = {}
    for line in stderr.splitlines():
        assert line.startswith("fcd: "), line
        name, message = line[len("fcd: ") :].split(": ", 1)
        problems[name] = message.replace("warning: ", "", 1).replace("--salvage", "salvage=True")
    return problems


def status_from_fcd(message: str) -> str:
    """The row's status for what fcd said of a file (nothing: "ok")."""
    if not message:
        return "ok"
    repaired = re.search(r"salvaged: .* (\d+) partial, (?:at least )?(\d+) lost", message)
    if repaired:
        return "incomplete" if repaired[1] != "0" or repaired[2] != "0" else "ok"
    for words, status in (
        ("nothing could be salvaged", "damaged"),
        ("cut short", "cut short"),
        ("not a First Choice database", "not a database"),
        ("damaged", "damaged"),
        ("no data", "damaged"),
        ("cannot read it", "file error"),
    ):
        if words in message:
            return status
    raise AssertionError(f"no status for {message!r}")


def damaged_copies(source: Path, name: str, folder: Path) -> List[Path]:
    """Copies of a database with damage of each kind, in `folder`."""
    data = source.read_bytes()
    header = bytearray(data)
    header[8:16] = b"XXXXXXXX"  # the signature
    fields = bytearray(data)
    fields[22] = 0xF8  # more fields than a record holds
    cleared = bytes(16) + data[16:]  # no records declared
    copies = {
        f"cut300_{name}": data[:300],  # ends inside the block structure
        f"cutend_{name}": data[:-40],  # ends inside the last record
        f"sig_{name}": bytes(header),
        f"fields_{name}": bytes(fields),
        f"cleared_{name}": cleared,
    }
    made = []
    for copy_name, content in copies.items():
        (folder / copy_name).write_bytes(content)
        made.append(folder / copy_name)
    return made


@pytest.fixture(scope="module")
def batch(tmp_path_factory: pytest.TempPathFactory) -> List[str]:
    """About 200 inputs in nested folders: writer-made databases of both
    layouts and several sizes, damaged copies, files that are not databases
    and a missing one. root/rejects holds only inputs that cannot be read,
    so the outputs mirror root/archive."""
    samples = tmp_path_factory.mktemp("samples")
    run_fcd("--version")  # skips when the build has no fcd
    subprocess.run([str(MAKE_SAMPLES), str(samples)], check=True, capture_output=True)
    for size in (3000, 12000, 40000):
        subprocess.run(
            [str(MAKE_SAMPLES), "--large", str(size), str(samples / f"large{size}.fol")],
            check=True,
            capture_output=True,
        )
    bases = sorted(samples.iterdir())
    root = tmp_path_factory.mktemp("batch")
    inputs: List[Path] = []
    for region in ("north", "south", "east", "west", "central"):
        for year in ("1989", "1990", "1991"):
            folder = root / "archive" / region / year
            folder.mkdir(parents=True)
            for k, base in enumerate(bases):
                # The same names in every folder, in upper case in some.
                name = base.name.upper() if k % 2 else base.name
                shutil.copyfile(base, folder / name)
                inputs.append(folder / name)
                # One kind of damage each, every kind on every base in turn.
                turn = (k + len(inputs)) % 5
                inputs += damaged_copies(base, base.stem + ".fol", folder)[turn : turn + 1]
            (folder / "notes.txt").write_text(f"Scanned in {year}.\n")
            inputs.append(folder / "notes.txt")
    rejects = root / "rejects" / "old"
    rejects.mkdir(parents=True)
    for base in bases:
        copies = damaged_copies(base, base.name, rejects)
        # Those that fcd does not read: the linked catalogue reads despite
        # its field count, and every file ending inside its last record does.
        unread = ("cutend_", "fields_books")
        inputs += [p for p in copies if not p.name.startswith(unread)]
    for k in range(20):
        letter = rejects.parent / f"letter{k}.txt"
        letter.write_text(f"Dear Sir, number {k}\n")
        inputs.append(letter)
    (rejects / "empty.fol").write_bytes(b"")
    inputs.append(rejects / "empty.fol")
    inputs.append(rejects / "missing.fol")
    assert 190 <= len(inputs) <= 220
    return [str(p) for p in inputs]


@pytest.fixture(scope="module")
def cluster():
    """Two worker processes of one thread each; closed however the tests end."""
    # The workers import fcd as this process does.
    package_root = str(Path(fcd.__file__).resolve().parent.parent)
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (package_root, saved) if p)
    try:
        with distributed.LocalCluster(
            n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None
        ) as local, distributed.Client(local, set_as_default=False) as client:
            yield client
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved


@pytest.mark.parametrize(
    "format, options, fcd_options",
    [
        ("csv", {}, []),
        (
            "ndjson",
            {"types": "infer", "with_position": True},
            ["--types", "infer", "--with-position"],
        ),
        ("sqlite", {"fields": [2, 1]}, ["--fields", "2,1"]),
        ("tsv", {"salvage": True}, ["--salvage"]),
        (
            "sql",
            {"dialect": "postgres", "column_types": {1: "text"}, "null": "NULL"},
            ["--dialect", "postgres", "--type", "1=text", "--null", "NULL"],
        ),
    ],
)
def test_convert_on_a_cluster_writes_what_fcd_export_writes(
    cluster, batch: List[str], tmp_path: Path, format: str, options: Dict, fcd_options: List[str]
) -> None:
    by_fcd = run_fcd("export", "-q", "-f", format, *fcd_options, "-o", f"{tmp_path}/fcd/", *batch)
    assert by_fcd.returncode == 1, by_fcd.stderr
    table = fcd.dask.convert(batch, tmp_path / "dask", format, client=cluster, **options)

    expected = tree(tmp_path / "fcd")
    assert tree(tmp_path / "dask") == expected
    # Mirrored from archive/, unless salvage reads the rejects as well.
    mirrored = "archive/north/1990/" if options.get("salvage") else "north/1990/"
    assert any(name.startswith(mirrored) for name in expected)

    problems = fcd_problems(by_fcd.stderr)
    assert list(table.columns) == ["file", "output", "records", "status", "message"]
    assert list(table.file) == batch
    for row in table.itertuples():
        said = problems.get(row.file, "")
        assert row.status == status_from_fcd(said), row
        assert row.message == (f"{row.file}: {said}" if said else ""), row
        if row.output is None:
            assert row.status != "ok" and row.records == 0
        else:
            written = Path(row.output).relative_to(tmp_path / "dask")
            assert str(written) in expected, row
    if options.get("salvage"):
        assert {"ok", "incomplete", "damaged", "file error"} <= set(table.status)
    else:
        statuses = set(table.status)
        assert {"ok", "cut short", "not a database", "damaged", "file error"} <= statuses
        # Written with records left out: a row of its own, with its output.
        assert (table[(table.status == "cut short")].output.notna()).any()


def test_convert_counts_the_records_it_writes(cluster, batch: List[str], tmp_path: Path) -> None:
    readable = [p for p in batch if "archive" in p and "cut300_" not in p][:12]
    table = fcd.dask.convert(readable, tmp_path, "ndjson", client=cluster)
    for row in table.itertuples():
        if row.output is not None:
            assert row.records == len(Path(row.output).read_text().splitlines()), row


def test_convert_uses_the_current_client(cluster, batch: List[str], tmp_path: Path) -> None:
    inputs = [p for p in batch if Path(p).name == "addresses.fcd"][:3]
    with cluster.as_current(), distributed.get_task_stream(cluster) as tasks:
        table = fcd.dask.convert(inputs, tmp_path)
    assert list(table.status) == ["ok"] * 3
    assert len(tasks.data) >= 3  # the cluster's workers did the work


def test_records_are_the_ndjson_export_of_each_database(cluster, batch: List[str]) -> None:
    # The undamaged copies: their names have no damage_ in front.
    readable = [p for p in batch if "archive/north" in p and "_" not in Path(p).name]
    readable = [p for p in readable if not p.endswith(".txt")]
    bag = fcd.dask.records(readable)
    assert bag.npartitions == len(readable)
    got: Dict[str, List[Dict]] = {}
    for row in bag.compute(scheduler=cluster):
        got.setdefault(row.pop("_file"), []).append(row)
    for path in readable:
        exported = run_fcd("export", "-f", "ndjson", "--with-position", path)
        assert exported.returncode == 0, exported.stderr
        assert got.get(path, []) == [json.loads(line) for line in exported.stdout.splitlines()]


# --- Without a cluster: Dask's local scheduler --------------------------------


def write_sample(path: Path) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(SOURCE_DIR / "examples" / "books.fcd", path)
    return path


@pytest.mark.parametrize(
    "names",
    [
        # Names cut as std::filesystem cuts them: the last extension only,
        # not the dot a hidden name starts with.
        ["a/.hidden", "a/two.dots.fol", "a/noext", "a/trailing.", "a/..fol"],
        ["deep/er/x.FOL", "deep/y.fcd", "other/x.fol"],
    ],
)
def test_convert_names_outputs_as_fcd_does(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, names: List[str]
) -> None:
    monkeypatch.chdir(tmp_path)
    for name in names:
        write_sample(Path("in") / name)
    inputs = [f"in/{name}" for name in names]
    by_fcd = run_fcd("export", "-q", "-o", "fcd/", *inputs)
    assert by_fcd.returncode == 0, by_fcd.stderr
    table = fcd.dask.convert(inputs, "dask")
    assert tree(Path("dask")) == tree(Path("fcd"))
    assert list(table.status) == ["ok"] * len(names)


@pytest.mark.parametrize(
    "format, options, fcd_options",
    [
        # A dialect alone means sql, as for fcd.
        (None, {"dialect": "mysql"}, ["--dialect", "mysql"]),
        ("csv", {"quote": "all", "null": "-"}, ["--quote", "all", "--null", "-"]),
        ("xlsx", {"types": "infer"}, ["-f", "xlsx", "--types", "infer"]),
    ],
)
def test_convert_passes_the_options_on_as_fcd_export_takes_them(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    format: str,
    options: Dict,
    fcd_options: List[str],
) -> None:
    monkeypatch.chdir(tmp_path)
    inputs = [str(write_sample(Path("in") / name)) for name in ("a/books.fcd", "b/more.fol")]
    by_fcd = run_fcd("export", "-q", *fcd_options, "-o", "fcd/", *inputs)
    assert by_fcd.returncode == 0, by_fcd.stderr
    table = fcd.dask.convert(inputs, "dask", format, **options)
    assert list(table.status) == ["ok", "ok"]
    fcd_tree, dask_tree = tree(Path("fcd")), tree(Path("dask"))
    if format == "xlsx":
        # A workbook carries the time it was made: compare its cells.
        openpyxl = pytest.importorskip("openpyxl")
        for name in fcd_tree:
            if fcd_tree[name] != b"/":
                fcd_tree[name], dask_tree[name] = (
                    [list(s.values) for s in openpyxl.load_workbook(root / name).worksheets]
                    for root in (Path("fcd"), Path("dask"))
                )
    assert dask_tree == fcd_tree


def test_an_option_the_format_does_not_take_refuses_every_row(tmp_path: Path) -> None:
    inputs = [str(write_sample(tmp_path / "in" / n)) for n in ("a.fcd", "b.fcd")]
    table = fcd.dask.convert(inputs, tmp_path / "out", "tsv", quote="all")
    assert list(table.status) == ["refused", "refused"]
    assert set(table.message) == {"--quote applies to csv only: tsv escapes instead of quoting"}
    assert list((tmp_path / "out").rglob("*.tsv")) == []


@pytest.mark.parametrize("given", ["in", "in/**/*.fcd"])
def test_convert_takes_a_folder_or_a_glob(tmp_path: Path, given: str) -> None:
    for name in ("b/one.fcd", "a/two.fcd", "a/c/three.fcd"):
        write_sample(tmp_path / "in" / name)
    table = fcd.dask.convert(str(tmp_path / given), tmp_path / "out", "json")
    assert sorted(Path(f).relative_to(tmp_path) for f in table.file) == [
        Path("in/a/c/three.fcd"),
        Path("in/a/two.fcd"),
        Path("in/b/one.fcd"),
    ]
    written = (tmp_path / "out").rglob("*.json")
    assert sorted(str(p.relative_to(tmp_path / "out")) for p in written) == [
        "a/c/three.json",
        "a/two.json",
        "b/one.json",
    ]


@pytest.mark.parametrize(
    "names, says",
    [
        (["a/BOOKS.FOL", "a/BOOKS.fcd"], "would both be written to"),
        # out/books.csv is no database, so the outputs mirror in/ alone.
        (["in/books.fcd", "out/books.csv"], "would replace the input"),
    ],
)
def test_convert_refuses_what_fcd_refuses_before_writing(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, names: List[str], says: str
) -> None:
    monkeypatch.chdir(tmp_path)
    for name in names:
        write_sample(Path(name))
    if "out/books.csv" in names:
        Path("out/books.csv").write_text("a,b\n")
    before = tree(tmp_path)
    assert run_fcd("export", "-q", "-o", "out/", *names).returncode == 2
    with pytest.raises(fcd.UsageError, match=says):
        fcd.dask.convert(names, "out")
    assert tree(tmp_path) == before


def test_an_output_fcd_will_not_write_over_is_a_row(tmp_path: Path) -> None:
    inputs = [str(write_sample(tmp_path / "in" / n)) for n in ("kept.fcd", "books.fcd")]
    # A database where an output would go: fcd never writes over one.
    write_sample(tmp_path / "out" / "books.csv")
    table = fcd.dask.convert(inputs, tmp_path / "out")
    assert list(table.status) == ["ok", "refused"]
    assert table.output[1] is None and table.message[1]
    assert (tmp_path / "out" / "books.csv").read_bytes() == Path(inputs[1]).read_bytes()


def test_record_keys_are_fcds_columns_with_the_file_and_position_taken() -> None:
    # Case is ASCII's alone, as SQL compares names: "Été" and "été" differ.
    names = ["Name", "", "Name", "name", "_position", "_File", "   ", "Été", "été", " Name  "]
    fields = [fcd.Field(i + 1, n, n, 10) for i, n in enumerate(names)]
    assert fcd.dask._keys(fields) == [
        "Name",
        "field_2",
        "Name_2",
        "name_3",
        "_position_2",
        "_File_2",
        "field_7",
        "Été",
        "été",
        "Name_4",
    ]


def test_without_pandas_the_table_is_a_list_of_dicts(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    given = str(write_sample(tmp_path / "in" / "books.fcd"))
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas fails
    assert fcd.dask.convert([given], tmp_path / "out") == [
        {
            "file": given,
            "output": str(tmp_path / "out" / "books.csv"),
            "records": 30,
            "status": "ok",
            "message": "",
        }
    ]
