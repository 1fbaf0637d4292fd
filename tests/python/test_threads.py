"""The reading releases the GIL: other Python threads run meanwhile, and
threads reading databases at once read what one thread alone reads."""

from __future__ import annotations

import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Callable, List

import fcd
from conftest import sound_databases


class Ticker:
    """A Python thread that counts as fast as the GIL lets it."""

    def __init__(self) -> None:
        self.ticks = 0
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self) -> None:
        while not self._stop:
            self.ticks += 1

    def __enter__(self) -> "Ticker":
        self._thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self._stop = True
        self._thread.join()

    def rate_during(self, work: Callable[[], object]) -> float:
        """Ticks per second while `work` runs in this thread."""
        before, start = self.ticks, time.perf_counter()
        work()
        return (self.ticks - before) / (time.perf_counter() - start)


def test_other_threads_run_while_the_library_reads(large_databases: List[Path],
                                                   tmp_path: Path) -> None:
    # Were the GIL held through a call, the ticker would only run in the
    # gaps between calls, a switch interval at a time: a small part of its
    # free rate. With the GIL released it runs all along.
    path = large_databases[1]
    calls = {
        "export": lambda: fcd.export(path, tmp_path / "out.json"),
        "to_pandas": lambda: fcd.open(path).to_pandas(types="infer"),
        "count": lambda: [len(fcd.open(path)) for _ in range(20)],
    }
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    try:
        with Ticker() as ticker:
            for name, call in calls.items():
                call()  # warm: pandas imported, the file in the page cache
                free = ticker.rate_during(lambda: time.sleep(0.2))
                busy = ticker.rate_during(lambda: [call() for _ in range(3)])
                assert busy > 0.3 * free, f"{name}: {busy:.0f} ticks/s against {free:.0f} free"
    finally:
        sys.setswitchinterval(interval)


def read_all(path: Path) -> tuple:
    with fcd.open(path) as db:
        return len(db), [(r.position, r.values()) for r in db], db.to_pandas().shape


def test_threads_read_what_one_thread_reads(databases: Path,
                                            large_databases: List[Path]) -> None:
    paths = sound_databases(databases) * 3 + large_databases
    alone = [read_all(p) for p in paths]
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(read_all, paths))
    assert together == alone


def test_threads_share_one_database(large_databases: List[Path]) -> None:
    with fcd.open(large_databases[0]) as db:
        expected = [r.values() for r in db]

        def read() -> List[list]:
            return [r.values() for r in db.records(batch=100)]

        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda _: read(), range(4)))
        assert all(r == expected for r in results)


def test_closing_while_other_threads_read_stops_them_cleanly(
        large_databases: List[Path]) -> None:
    for _ in range(5):
        db = fcd.open(large_databases[0])
        started = threading.Barrier(5)

        def use(how: int) -> str:
            started.wait()
            try:
                for _ in range(50):
                    if how == 0:
                        sum(1 for _ in db.records(batch=64))
                    elif how == 1:
                        db.record_at(next(iter(db)).position)
                    else:
                        (db.fields, db.layout, db.size, db.salvaged)
                return "done"
            except fcd.UsageError as error:
                assert "closed database" in str(error)
                return "closed"

        with ThreadPoolExecutor(max_workers=4) as pool:
            results = [pool.submit(use, i % 3) for i in range(4)]
            started.wait()
            time.sleep(0.005)
            db.close()
            assert {r.result() for r in results} <= {"done", "closed"}
