"""Batches of First Choice databases on a Dask cluster.

>>> import fcd.dask
>>> table = fcd.dask.convert(["a/BOOKS.FOL", "b/BOOKS.FOL"], "out/", format="csv")
>>> table[table.status != "ok"]

:func:`convert` converts many databases on the workers of a Dask cluster
(or on the local machine), each with :func:`fcd.export`, into a folder laid
out as ``fcd export -o DIR/`` lays it out; :func:`records` gives the records
of many databases as a :class:`dask.bag.Bag` of dicts.

Needs Dask (Debian: ``python3-dask``); a cluster needs ``distributed``
(``python3-distributed``) as well.
"""

from __future__ import annotations

import glob
import os
import threading
import warnings
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import dask.bag

import fcd

Paths = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]

FILE_KEY = "_file"
"""The key of the database's path in each dict of :func:`records`."""
POSITION_KEY = "_position"
"""The key of the record's position in each dict of :func:`records`."""

STATUSES = (
    "ok",
    "incomplete",
    "not a database",
    "damaged",
    "cut short",
    "file error",
    "refused",
    "module error",
    "error",
)
"""The words of the ``status`` column of :func:`convert`, as its docstring explains them."""

_FORMATS = ("csv", "tsv", "json", "ndjson", "sqlite", "xlsx", "sql")


# --- Which files a call names ------------------------------------------------


def _input_paths(paths: Paths) -> List[str]:
    """The database paths that `paths` names, in the order the batch takes them."""
    if isinstance(paths, (str, os.PathLike)):
        path = os.fspath(paths)
        if os.path.isdir(path):
            found = []
            for folder, subfolders, files in os.walk(path):
                subfolders.sort()
                found.extend(os.path.join(folder, name) for name in sorted(files))
            return found
        if glob.has_magic(path) and not os.path.lexists(path):
            return sorted(p for p in glob.glob(path, recursive=True) if not os.path.isdir(p))
        return [path]
    if isinstance(paths, bytes):
        raise TypeError("paths are str or os.PathLike, or a list of them, not bytes")
    return [os.fspath(p) for p in paths]


# --- Where fcd export -o DIR/ puts each output -------------------------------


def _folder_of(path: str) -> str:
    """The input's folder, absolute and normalised without resolving links."""
    return os.path.dirname(os.path.abspath(path))


def _parts(folder: str) -> List[str]:
    return [part for part in folder.split(os.sep) if part]


def _stem(name: str) -> str:
    """The file name without its last extension, as std::filesystem cuts it:
    a name that starts with its only dot ('.hidden') keeps it."""
    if name in (".", ".."):
        return name
    dot = name.rfind(".")
    return name if dot <= 0 else name[:dot]


def mirrored_outputs(inputs: Sequence[str], out_dir: str, format: str) -> List[str]:
    """The output of each input below `out_dir`, as ``fcd export -o DIR/`` names it.

    The inputs' folders are mirrored below `out_dir` from the folder they all
    share, and each output is named after its input with the format's
    extension. Raises :class:`fcd.UsageError` when two inputs would be
    written to the same output.
    """
    folders = [_parts(_folder_of(p)) for p in inputs]
    common = folders[0] if folders else []
    for folder in folders:
        shared = 0
        while shared < min(len(common), len(folder)) and common[shared] == folder[shared]:
            shared += 1
        common = common[:shared]
    outputs: List[str] = []
    claimed: Dict[str, str] = {}
    for path, folder in zip(inputs, folders):
        relative = folder[len(common) :]
        stem = _stem(os.path.basename(path))
        if stem == ".":
            # fcd keeps the separator that a last "." leaves: "..fol" gives "DIR/.csv".
            output = os.path.join(os.path.normpath(os.path.join(out_dir, *relative)), "." + format)
        else:
            output = os.path.normpath(os.path.join(out_dir, *relative, stem)) + "." + format
        if output in claimed:
            raise fcd.UsageError(f"{claimed[output]} and {path} would both be written to {output}")
        claimed[output] = path
        outputs.append(output)
    return outputs


# --- What became of one database ----------------------------------------------

_STATUS_OF_ERROR = (
    (fcd.NotADatabase, "not a database"),
    (fcd.Damaged, "damaged"),
    (fcd.CutShort, "cut short"),
    (fcd.FileError, "file error"),
    (fcd.UsageError, "refused"),
    (fcd.ModuleError, "module error"),
)


def _status_of(error: BaseException) -> str:
    for kind, status in _STATUS_OF_ERROR:
        if isinstance(error, kind):
            return status
    return "error"


def _row(
    path: str, output: Optional[str], records: int, status: str, message: str
) -> Dict[str, Any]:
    return {
        "file": path,
        "output": output,
        "records": records,
        "status": status,
        "message": message,
    }


# The reading reports records it leaves out as warnings. Several tasks can
# run on threads of one worker, and warnings.catch_warnings() is not safe
# across threads, so each thread that converts collects the warnings raised
# on it through one hook per process.
_collecting = threading.local()
_hook_lock = threading.Lock()
_shown_before_us = warnings.showwarning


def _show_warning(
    message: Any, category: Any, filename: str, lineno: int, file: Any = None, line: Any = None
) -> None:
    sink = getattr(_collecting, "sink", None)
    if sink is not None and issubclass(category, fcd.FcdWarning):
        sink.append(str(message))
        return
    _shown_before_us(message, category, filename, lineno, file, line)


def _is_our_filter(entry: Tuple[Any, ...]) -> bool:
    action, message, category, module, lineno = entry
    return action == "always" and category is fcd.FcdWarning and not (message or module or lineno)


def _collect_warnings() -> None:
    """Sees that this process's warnings reach _show_warning, every one of them."""
    global _shown_before_us
    with _hook_lock:
        if warnings.showwarning is not _show_warning:
            # Another hook (catch_warnings) may have been put in front since.
            _shown_before_us = warnings.showwarning
            warnings.showwarning = _show_warning
        # Without "always", a second conversion of the same file in this
        # process would be silent: "default" shows a message once.
        if not any(_is_our_filter(f) for f in warnings.filters):
            warnings.filterwarnings("always", category=fcd.FcdWarning)


class _Warnings:
    """Collects the warnings of fcd raised on this thread while it is entered."""

    def __enter__(self) -> List[str]:
        _collect_warnings()
        self.caught: List[str] = []
        _collecting.sink = self.caught
        return self.caught

    def __exit__(self, *exc: object) -> None:
        _collecting.sink = None


def _check_one(path: str, salvage: bool, encoding: str) -> Optional[Dict[str, Any]]:
    """None when the input can be converted, else its row: fcd leaves such an
    input out before it decides the folder the outputs mirror."""
    try:
        with _Warnings():
            if salvage:
                # Salvaging twice costs too much: a file to salvage need only be readable.
                try:
                    with open(path, "rb"):
                        pass
                except OSError as error:
                    reason = error.strerror or str(error)
                    raise fcd.FileError(f"{path}: cannot read it: {reason}", path) from None
            else:
                fcd.open(path, encoding=encoding).close()
    except Exception as error:  # every failure is a row, never a failed task
        return _row(path, None, 0, _status_of(error), str(error))
    return None


def _convert_one(path: str, output: str, format: str, options: Dict[str, Any]) -> Dict[str, Any]:
    """Converts one database with fcd.export; its row, whatever happens."""
    try:
        # The caller made the folders; a worker that sees the file system
        # under another mount may not have them yet.
        os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
        with _Warnings() as caught:
            exported = fcd.export(path, output, format, **options)
    except Exception as error:  # every failure is a row, never a failed task
        return _row(path, None, 0, _status_of(error), str(error))
    if exported.whole:
        return _row(path, output, exported.records, "ok", "; ".join(caught))
    status = "cut short" if any("cut short" in text for text in caught) else "incomplete"
    message = "; ".join(caught) or f"{path}: records were left out"
    return _row(path, output, exported.records, status, message)


def _check_many(items: List[Tuple[str, bool, str]]) -> List[Optional[Dict[str, Any]]]:
    return [_check_one(*item) for item in items]


# Each output is synced to disk before it is renamed into place, and the
# sync mostly waits: a task converts its next database meanwhile, as each
# worker of fcd export does.
_CONVERSIONS_PER_TASK_AT_ONCE = 2


def _convert_many(items: List[Tuple[str, str, str, Dict[str, Any]]]) -> List[Dict[str, Any]]:
    if len(items) < 2:
        return [_convert_one(*item) for item in items]
    with ThreadPoolExecutor(_CONVERSIONS_PER_TASK_AT_ONCE) as pool:
        return list(pool.map(lambda item: _convert_one(*item), items))


# --- Running tasks on the cluster or locally ----------------------------------


def _current_client(client: Any) -> Any:
    """The client given, else the current Dask client, else None (run locally)."""
    if client is not None:
        return client
    try:
        from distributed import default_client
    except ImportError:
        return None
    try:
        return default_client()
    except ValueError:  # no client was started
        return None


# A task converts a few databases: one each would spend more time on the
# scheduler than on small databases, and about eight tasks per worker
# thread still share the work out evenly.
_MOST_PER_TASK = 16
_TASKS_PER_THREAD = 8


def _run(function: Any, items: List[Any], client: Any) -> List[Any]:
    """function over groups of items, on the client's cluster or locally."""
    if not items:
        return []
    threads = sum(client.nthreads().values()) if client is not None else os.cpu_count() or 1
    per_task = max(1, min(_MOST_PER_TASK, len(items) // (threads * _TASKS_PER_THREAD)))
    bag = dask.bag.from_sequence(items, partition_size=per_task).map_partitions(function)
    if client is None:
        return bag.compute()
    return bag.compute(scheduler=client)


def _table(rows: List[Dict[str, Any]]) -> Any:
    try:
        import pandas
    except ImportError:
        return rows
    columns = ["file", "output", "records", "status", "message"]
    frame = pandas.DataFrame(rows, columns=columns)
    frame["records"] = frame["records"].astype("int64")
    return frame


def _same_file(a: os.stat_result, b: os.stat_result) -> bool:
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def _refuse_outputs_over_inputs(inputs: Sequence[str], outputs: Sequence[str]) -> None:
    """As fcd does before it writes anything: no output replaces an input."""
    known: Dict[Tuple[int, int], str] = {}
    for path in inputs:
        try:
            status = os.stat(path)
        except OSError:
            continue
        known[(status.st_dev, status.st_ino)] = path
    for output in outputs:
        try:
            status = os.stat(output)
        except OSError:
            continue
        replaced = known.get((status.st_dev, status.st_ino))
        if replaced is not None:
            raise fcd.UsageError(
                f"the output {output} would replace the input {replaced}; "
                "fcd never writes over what it reads"
            )


def convert(
    paths: Paths,
    out_dir: Union[str, "os.PathLike[str]"],
    format: Optional[str] = None,
    client: Any = None,
    **options: Any,
) -> Any:
    """Converts many databases into `out_dir` on a Dask cluster, a few per task.

    `paths` is a list of database paths, or one path: a folder (every file
    below it, sorted by name, folder by folder) or a glob pattern (``**``
    matches folders at any depth). Each output is written on a worker by
    :func:`fcd.export`, whole or not at all, with the same bytes and at the
    same place as ``fcd export -f FORMAT -o OUT_DIR/`` gives: the inputs'
    folders are mirrored below `out_dir` from the folder they share (inputs
    that cannot be read have no say in it), and ``a/BOOKS.FOL`` becomes
    ``OUT_DIR/a/BOOKS.csv``. `format` is csv, tsv, json, ndjson, sqlite,
    xlsx or sql; without it csv, or sql when `dialect` is given, as for
    ``fcd export -o OUT_DIR/``. `options` go to :func:`fcd.export` as they
    are (``fields``, ``header``, ``with_position``, ``types``,
    ``century_pivot``, ``column_types``, ``date_order``, ``decimal_comma``,
    ``null``, ``delimiter``, ``crlf``, ``bom``, ``quote``, ``table``,
    ``dialect``, ``encoding``, ``salvage``); an option the format does not
    take makes every row ``"refused"``, with fcd's words in ``message``.

    `client` is a :class:`distributed.Client`; without it the current client
    is used if there is one, else Dask's local scheduler for bags (worker
    processes on this machine). The workers must see the paths as this
    process does.

    Returns one row per input, in input order, with the columns ``file``,
    ``output`` (None when nothing was written), ``records`` (written),
    ``status`` and ``message`` (the error or the warnings, as fcd words them):
    a :class:`pandas.DataFrame` when pandas is installed, else a list of
    dicts. A database that fails is a row, never a failed task. The
    statuses: ``"ok"``; ``"cut short"`` when the output was written but
    records reaching past the end of a cut file were left out, or when the
    file is not read at all because it ends inside its blocks;
    ``"incomplete"`` when other records were left out (salvage lost some);
    ``"not a database"``, ``"damaged"``, ``"file error"`` (a read or write
    the system failed), ``"refused"`` (an output that would replace a file
    fcd does not write over), ``"module error"`` and ``"error"``.

    Raises :class:`fcd.UsageError` before anything is converted when two
    inputs would be written to one output, or an output would replace an
    input.
    """
    if format is None:
        format = "csv" if options.get("dialect") is None else "sql"
    if format not in _FORMATS:
        raise fcd.UsageError(
            f"there is no format {format}: csv, tsv, json, ndjson, sqlite, xlsx or sql"
        )
    out_dir = os.fspath(out_dir)
    inputs = _input_paths(paths)
    client = _current_client(client)
    salvage = bool(options.get("salvage", False))
    encoding = options.get("encoding", "cp437")

    # The workers get absolute paths (their working folder is not this
    # one); the rows name the files as they were given.
    absolute = [os.path.abspath(p) for p in inputs]

    failed: Dict[int, Dict[str, Any]] = {}
    folders = {_folder_of(p) for p in inputs}
    if len(folders) > 1:
        checks = _run(_check_many, [(p, salvage, encoding) for p in absolute], client)
        failed = {i: row for i, row in enumerate(checks) if row is not None}
    convertible = [i for i in range(len(inputs)) if i not in failed]
    outputs = mirrored_outputs([inputs[i] for i in convertible], out_dir, format)
    _refuse_outputs_over_inputs(inputs, outputs)
    for folder in sorted({os.path.dirname(o) or "." for o in outputs}):
        os.makedirs(folder, exist_ok=True)

    work = [
        (absolute[i], os.path.abspath(output), format, options)
        for i, output in zip(convertible, outputs)
    ]
    converted = dict(zip(convertible, _run(_convert_many, work, client)))
    output_of = dict(zip(convertible, outputs))
    rows = []
    for i, given in enumerate(inputs):
        row = failed[i] if i in failed else converted[i]
        row["file"] = given
        if row["output"] is not None:
            row["output"] = output_of[i]
        if given != absolute[i]:
            row["message"] = row["message"].replace(absolute[i] + ": ", given + ": ")
        rows.append(row)
    return _table(rows)


# --- Records as a bag ---------------------------------------------------------


# Column names are compared as SQL compares them: ASCII letters without case.
_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _keys(fields: Sequence[fcd.Field]) -> List[str]:
    """Column names as fcd names them with --with-position, "_file" taken as
    well: a field named "_position" or "_file" (in any case) gets "_2"."""
    taken = {FILE_KEY, POSITION_KEY}
    keys = []
    for field in fields:
        base = field.name.strip(" ") or f"field_{field.number}"
        candidate, suffix = base, 2
        while candidate.translate(_ASCII_LOWER) in taken:
            candidate, suffix = f"{base}_{suffix}", suffix + 1
        taken.add(candidate.translate(_ASCII_LOWER))
        keys.append(candidate)
    return keys


def _read_records(
    paths: List[Tuple[str, str]], open_options: Dict[str, Any]
) -> List[Dict[str, Any]]:
    rows: List[Dict[str, Any]] = []
    for path, absolute in paths:
        with fcd.open(absolute, **open_options) as db:
            keys = _keys(db.fields)
            for record in db:
                row: Dict[str, Any] = {FILE_KEY: path, POSITION_KEY: record.position}
                row.update(zip(keys, record.values()))
                rows.append(row)
    return rows


def records(paths: Paths, **open_options: Any) -> "dask.bag.Bag":
    """The records of many databases as a :class:`dask.bag.Bag` of dicts, one
    partition per database.

    `paths` is taken as :func:`convert` takes it; `open_options` go to
    :func:`fcd.open` (``encoding``, ``salvage``). Each dict holds the
    database's path under ``"_file"``, the record's position under
    ``"_position"`` (what :meth:`fcd.Database.record_at` takes), and the
    values under the column names of ``fcd export --with-position``, where a
    field named ``_file`` is renamed ``_file_2`` as well. Nothing is read
    until the bag is computed; a database that cannot be read fails the
    computation with its :class:`fcd.Error`.
    """
    inputs = _input_paths(paths)
    if not inputs:
        return dask.bag.from_sequence([], npartitions=1)
    named = [(path, os.path.abspath(path)) for path in inputs]
    bag = dask.bag.from_sequence(named, npartitions=len(named))
    return bag.map_partitions(_read_records, open_options)
