"""Shared fixtures of the Python package's tests: the build's fcd as the
oracle, the sample databases and the databases the test writer makes."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from pathlib import Path
from typing import Dict, List

import pytest

SOURCE_DIR = Path(os.environ.get("FCD_SOURCE_DIR", Path(__file__).resolve().parents[2]))
FCD = os.environ.get("FCD_BINARY", str(SOURCE_DIR / "build" / "bin" / "fcd"))
MAKE_DATABASES = os.environ.get(
    "FCD_PYTHON_DATABASES", str(SOURCE_DIR / "build" / "bin" / "fcd_python_databases")
)
EXAMPLES = SOURCE_DIR / "examples"


def run_fcd(*args: str, check: bool = True) -> subprocess.CompletedProcess:
    """The build's fcd run with `args`; its output as bytes."""
    done = subprocess.run([FCD, *args], capture_output=True)
    if check and done.returncode != 0:
        raise AssertionError(f"fcd {' '.join(args)}: {done.stderr.decode()}")
    return done


def exported_json(path: Path, *options: str, check: bool = True) -> Dict:
    """`fcd export -f json` of a database, parsed; `check`: it exits 0."""
    done = run_fcd("export", "-f", "json", *options, str(path), check=check)
    return json.loads(done.stdout)


@pytest.fixture(scope="session")
def databases(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The folder of the test writer's databases (see make_databases.cpp)."""
    folder = tmp_path_factory.mktemp("databases")
    subprocess.run([MAKE_DATABASES, str(folder)], check=True)
    return folder


@pytest.fixture(scope="session")
def large_databases(tmp_path_factory: pytest.TempPathFactory) -> List[Path]:
    """Two address lists of about 4 MB each, one of each layout."""
    folder = tmp_path_factory.mktemp("large")
    subprocess.run([MAKE_DATABASES, str(folder), "--large", "4000000"], check=True)
    return [folder / "large_run.fcd", folder / "large_linked.fcd"]


def sound_databases(folder: Path) -> List[Path]:
    """The samples and the writer-made databases that read without a word."""
    names = sorted(folder.glob("varied_*.fcd")) + sorted(folder.glob("variety_*.fcd"))
    names += sorted(folder.glob("typed_*.fcd"))
    return sorted(EXAMPLES.glob("*.fcd")) + names


@pytest.fixture
def sample(tmp_path: Path) -> Path:
    """A copy of the address list sample, in a folder of the test's own."""
    copy = tmp_path / "addresses.fcd"
    shutil.copyfile(EXAMPLES / "addresses.fcd", copy)
    return copy
