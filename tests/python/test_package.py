"""The package as a whole: installed by cmake --install, documented, and
its type stubs in step with the code."""

from __future__ import annotations

import ast
import inspect
import os
import subprocess
import sys
from pathlib import Path

import pytest

import fcd
from fcd import _fcd
from conftest import EXAMPLES

PACKAGE = Path(fcd.__file__).parent


def test_cmake_install_makes_a_package_that_works_alone(tmp_path: Path) -> None:
    cmake, build = os.environ.get("FCD_CMAKE"), os.environ.get("FCD_BUILD_DIR")
    if not cmake or not build:
        pytest.skip("run from CTest, which names cmake and the build tree")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    installed = prefix / "lib" / "python3" / "dist-packages" / "fcd"
    names = {p.name for p in installed.iterdir()}
    assert {"__init__.py", "__init__.pyi", "_fcd.pyi", "py.typed"} <= names
    assert any(n.startswith("_fcd.") and n.endswith(".so") for n in names)
    script = ("import fcd, sys; db = fcd.open(sys.argv[1]); "
              "print(fcd.__file__); print(len(db))")
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": str(installed.parent)}
    done = subprocess.run([sys.executable, "-c", script, str(EXAMPLES / "books.fcd")],
                          env=env, cwd=tmp_path, capture_output=True, text=True, check=True)
    assert done.stdout.splitlines() == [str(installed / "__init__.py"), "30"]


def stub(name: str) -> ast.Module:
    return ast.parse((PACKAGE / name).read_text())


def parameters(node: ast.FunctionDef) -> list:
    args = node.args
    names = [a.arg for a in args.posonlyargs + args.args]
    if args.vararg:
        names.append("*" + args.vararg.arg)
    names += [a.arg for a in args.kwonlyargs]
    return names


def signature_names(function: object) -> list:
    names = []
    for p in inspect.signature(function).parameters.values():
        names.append("*" + p.name if p.kind is p.VAR_POSITIONAL else p.name)
    return names


def stubbed(tree: ast.Module) -> dict:
    """Each top-level name of a stub: its function node, or a class's members."""
    out: dict = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            out[node.name] = node
        elif isinstance(node, ast.ClassDef):
            members = {}
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members[item.name] = item
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    members[item.target.id] = item
            out[node.name] = members
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                if isinstance(target, ast.Name):
                    out[target.id] = node
    return out


@pytest.mark.parametrize("module, stub_name", [(fcd, "__init__.pyi"), (_fcd, "_fcd.pyi")])
def test_the_stubs_have_every_public_name_with_its_parameters(module, stub_name: str) -> None:
    stubs = stubbed(stub(stub_name))
    public = getattr(module, "__all__", None) or [n for n in dir(module) if not n.startswith("_")]
    for name in public:
        assert name in stubs, f"{stub_name} lacks {name}"
        real = getattr(module, name)
        if inspect.isfunction(real):
            assert parameters(stubs[name]) == signature_names(real), name
        if not inspect.isclass(real):
            continue
        for member, value in vars(real).items():
            if member.startswith("_") or member in ("count", "index") and issubclass(real, tuple):
                continue
            assert member in stubs[name], f"{stub_name}: {name}.{member} is not in the stub"
            if inspect.isfunction(value):
                assert parameters(stubs[name][member]) == signature_names(value), member
    if module is fcd:
        assert ast.literal_eval(stubs["__all__"].value) == fcd.__all__


def test_everything_public_has_a_docstring() -> None:
    for name in fcd.__all__:
        value = getattr(fcd, name)
        assert inspect.getdoc(value), name
        if inspect.isclass(value) and not issubclass(value, BaseException):
            for member, attribute in vars(value).items():
                if member.startswith("_") or not callable(getattr(attribute, "fget", attribute)):
                    continue
                assert inspect.getdoc(attribute), f"{name}.{member}"


def test_pandas_is_needed_by_to_pandas_alone(tmp_path: Path) -> None:
    # A pandas that cannot be imported, first on the path.
    (tmp_path / "pandas.py").write_text("raise ImportError('no pandas here')\n")
    script = (
        "import fcd, sys\n"
        "db = fcd.open(sys.argv[1]); assert len(db) == 30\n"
        "assert 'pandas' not in sys.modules\n"
        "try:\n    db.to_pandas()\nexcept ImportError as e:\n    print(e)\n"
    )
    env = dict(os.environ, PYTHONPATH=f"{tmp_path}{os.pathsep}{PACKAGE.parent}")
    done = subprocess.run([sys.executable, "-c", script, str(EXAMPLES / "books.fcd")],
                          env=env, capture_output=True, text=True, check=True)
    assert "needs pandas" in done.stdout and "python3-pandas" in done.stdout
