"""Figures of the Python package on the ~4 MB run-layout database of 30,000
records that bench/export_speed.sh uses, and of fcd.dask batches.

  - records per second iterating a database in Python (Record objects, and
    dict(record) of each);
  - Database.to_pandas(types="text") and types="infer" against
    pandas.read_csv of the same database's `fcd export -f csv` output;
  - fcd.dask.convert over 1,000 databases with 2, 4 and 8 worker processes
    (as many as the machine has cores) against `fcd export --jobs N -o DIR/`
    with the same N; the cluster is started before the clock starts.

Each figure is the best of REPEATS runs. Run through python_bench.sh, which
finds the build and Debian's interpreter.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, List, Tuple


def best_of(
    repeats: int, run: Callable[[], object], before: Callable[[], None] = lambda: None
) -> float:
    """The shortest wall time of `repeats` runs, in seconds."""
    times = []
    for _ in range(repeats):
        before()
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def make_batch(make_samples: str, work: Path, count: int) -> List[str]:
    """`count` databases in ten folders: copies of the two samples and of
    address lists of three sizes."""
    kinds = work / "kinds"
    kinds.mkdir()
    subprocess.run([make_samples, str(kinds)], check=True, capture_output=True)
    for size in (8192, 32768, 131072):
        subprocess.run(
            [make_samples, "--large", str(size), str(kinds / f"list{size}.fol")],
            check=True,
            capture_output=True,
        )
    sources = sorted(kinds.iterdir())
    paths = []
    for i in range(count):
        folder = work / "batch" / f"d{i % 10}"
        folder.mkdir(parents=True, exist_ok=True)
        source = sources[i % len(sources)]
        copy = folder / f"db{i}{source.suffix}"
        shutil.copyfile(source, copy)
        paths.append(str(copy))
    return paths


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fcd", required=True, help="the build's fcd")
    parser.add_argument("--make-samples", required=True, help="the build's fcd_make_samples")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--databases", type=int, default=1000)
    args = parser.parse_args()

    import dask
    import distributed
    import pandas

    import fcd
    import fcd.dask

    rows: List[Tuple[str, str]] = [
        (
            "machine",
            f"{os.cpu_count()} cores; Python {sys.version.split()[0]}, pandas "
            f"{pandas.__version__}, Dask {dask.__version__}",
        )
    ]
    work = Path(tempfile.mkdtemp(prefix="fcd-python-bench-"))
    try:
        big = work / "big.fol"
        subprocess.run(
            [args.make_samples, "--large", "4194304", str(big)], check=True, capture_output=True
        )
        with fcd.open(big) as db:
            count = len(db)
            layout = db.layout
        rows.append(("database", f"{big.stat().st_size} bytes, {count} records, {layout} layout"))

        def iterate() -> None:
            with fcd.open(big) as db:
                for _ in db:
                    pass

        def iterate_dicts() -> None:
            with fcd.open(big) as db:
                for record in db:
                    dict(record)

        def rate(seconds: float) -> str:
            return f"{count / seconds:12,.0f} records/s  ({seconds * 1000:7.1f} ms)"

        rows.append(("iterate Records", rate(best_of(args.repeats, iterate))))
        rows.append(("iterate dict(record)", rate(best_of(args.repeats, iterate_dicts))))

        csv = work / "big.csv"
        subprocess.run(
            [args.fcd, "export", "-q", "-f", "csv", "-o", str(csv), str(big)], check=True
        )

        def frame(types: str) -> Callable[[], object]:
            def run() -> object:
                with fcd.open(big) as db:
                    return db.to_pandas(types=types)

            return run

        text = best_of(args.repeats, frame("text"))
        infer = best_of(args.repeats, frame("infer"))
        csv_text = best_of(
            args.repeats, lambda: pandas.read_csv(csv, dtype=str, keep_default_na=False)
        )
        csv_default = best_of(args.repeats, lambda: pandas.read_csv(csv))
        rows.append(("to_pandas(types='text')", f"{text * 1000:7.1f} ms"))
        rows.append(("to_pandas(types='infer')", f"{infer * 1000:7.1f} ms"))
        rows.append(("read_csv(dtype=str) of the csv", f"{csv_text * 1000:7.1f} ms"))
        rows.append(("read_csv() of the csv (inferring)", f"{csv_default * 1000:7.1f} ms"))
        rows.append(("to_pandas text / read_csv(dtype=str)", f"{text / csv_text:7.2f}"))
        rows.append(("to_pandas infer / read_csv()", f"{infer / csv_default:7.2f}"))

        paths = make_batch(args.make_samples, work, args.databases)
        total = sum(os.path.getsize(p) for p in paths)
        rows.append(("batch", f"{len(paths)} databases, {total / 1e6:.1f} MB in 10 folders"))
        out = work / "out"

        def clear() -> None:
            shutil.rmtree(out, ignore_errors=True)

        cores = os.cpu_count() or 1
        for workers in (n for n in (2, 4, 8) if n <= cores):
            cli = best_of(
                args.repeats,
                lambda: subprocess.run(
                    [args.fcd, "export", "-q", "--jobs", str(workers), "-o", f"{out}/", *paths],
                    check=True,
                ),
                clear,
            )
            with distributed.LocalCluster(
                n_workers=workers, processes=True, threads_per_worker=1, dashboard_address=None
            ) as cluster, distributed.Client(cluster) as client:
                client.run(lambda: __import__("fcd.dask"))
                table = fcd.dask.convert(paths[:10], out, client=client)  # warm up
                assert list(table.status) == ["ok"] * 10
                on_dask = best_of(
                    args.repeats, lambda: fcd.dask.convert(paths, out, client=client), clear
                )
                table = fcd.dask.convert(paths, out, client=client)
                assert (table.status == "ok").all(), table[table.status != "ok"]
            rows.append(
                (
                    f"batch, {workers} workers",
                    f"dask {on_dask:6.2f} s   fcd export --jobs {workers} {cli:6.2f} s   "
                    f"ratio {on_dask / cli:5.2f}",
                )
            )
    finally:
        shutil.rmtree(work, ignore_errors=True)

    width = max(len(name) for name, _ in rows)
    for name, value in rows:
        print(f"{name:<{width}}  {value}")


if __name__ == "__main__":
    main()
