"""The examples of docs/python.md, run for real against the samples, so
that the page cannot go stale."""

from __future__ import annotations

import contextlib
import io
import os
import re
import shutil
import warnings
from pathlib import Path

from conftest import EXAMPLES, SOURCE_DIR

PAGE = SOURCE_DIR / "docs" / "python.md"
BLOCK = re.compile(r"^```python\n(.*?)^```", re.M | re.S)
SHOWN = re.compile(r"#\s*(\S.*)$")


def test_the_pages_examples_run_and_print_what_they_show(tmp_path: Path) -> None:
    shutil.copyfile(EXAMPLES / "addresses.fcd", tmp_path / "CUSTOMERS.FOL")
    shutil.copyfile(EXAMPLES / "books.fcd", tmp_path / "BOOKS.FOL")
    blocks = BLOCK.findall(PAGE.read_text())
    assert len(blocks) >= 6
    namespace: dict = {}
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        for block in blocks:
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                exec(compile(block, str(PAGE), "exec"), namespace)
            # What a print() line says it shows, in its comment, it shows.
            shown = [SHOWN.search(line).group(1) for line in block.splitlines()
                     if line.lstrip().startswith("print(") and SHOWN.search(line)]
            assert printed.getvalue().splitlines() == shown, block
    finally:
        os.chdir(cwd)
