"""Database: an open First Choice database, and fcd.open() and fcd.export()."""

from __future__ import annotations

import os
from typing import (
    IO,
    Any,
    Iterator,
    List,
    Mapping,
    NamedTuple,
    Optional,
    Sequence,
    Tuple,
    Union,
)

from . import _fcd
from ._errors import UsageError
from ._record import Field, Record, _Columns

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes]]

# Records read per call into the library: the GIL is released for each batch.
_BATCH = 512


def _usage(message: str) -> UsageError:
    return UsageError(message)


def _open_native(source: Any, encoding: str, salvage: bool) -> Tuple[_fcd.Database, Optional[str]]:
    """The extension's database for a source, and the path of its file, if any."""
    if not isinstance(encoding, str):
        raise _usage(f"the encoding is a name such as cp437, not {encoding!r}")
    salvage = bool(salvage)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _fcd.Database.open_bytes(bytes(source), "bytes", encoding, salvage), None
    if isinstance(source, (str, os.PathLike)):
        path = _file_path(source)
        return _fcd.Database.open_path(path, encoding, salvage), path
    read = getattr(source, "read", None)
    if callable(read):
        data = read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise _usage("a file object to read a database from must be opened in binary mode")
        name = getattr(source, "name", None)
        name = os.fsdecode(name) if isinstance(name, (str, bytes)) else "bytes"
        # A file object's file is an input an export must not replace.
        path = name if name != "bytes" and os.path.isfile(name) else None
        return _fcd.Database.open_bytes(bytes(data), name, encoding, salvage), path
    raise TypeError(
        "a database is read from a path, bytes or a binary file object, "
        f"not {type(source).__name__}"
    )


def _file_path(path: Union[str, "os.PathLike[str]"]) -> str:
    """A path as the library takes it, where "-" alone would be a standard stream."""
    text = os.fsdecode(os.fspath(path))
    return os.path.join(".", text) if text == "-" else text


class Database:
    """An open First Choice database: its fields, its records, its exports.

    Made by :func:`fcd.open`; a context manager that closes it on leaving.
    Iterating gives its :class:`Record` objects in file order, each pass
    reading the file anew.
    """

    def __init__(self, native: _fcd.Database, path: Optional[str]) -> None:
        self._native = native
        self._path = path
        self._columns = _Columns([Field(*f) for f in native.fields])

    @property
    def name(self) -> str:
        """The input's name in messages: its path, a file object's name, or "bytes"."""
        return self._native.name

    @property
    def fields(self) -> List[Field]:
        """The fields in file order."""
        self._check_open()
        return list(self._columns.fields)

    @property
    def columns(self) -> List[str]:
        """The column names, one per field, each unique."""
        self._check_open()
        return list(self._columns.columns)

    def _check_open(self) -> None:
        if self._native.closed:
            raise _usage("I/O operation on a closed database")

    @property
    def layout(self) -> str:
        """How the records are stored: "run" or "linked"."""
        return self._native.layout

    @property
    def format_name(self) -> str:
        """The format as the reader module names it."""
        return self._native.format_name

    @property
    def declared_records(self) -> int:
        """The count of records that the header gives."""
        return self._native.declared_records

    @property
    def size(self) -> int:
        """The bytes read: the file's, or the salvaged image's."""
        return self._native.size

    @property
    def salvaged(self) -> bool:
        """Whether salvage repaired something (this is not the file as it is)."""
        return self._native.salvaged

    @property
    def lossy(self) -> bool:
        """Whether salvage gave records back partial or lost some."""
        return self._native.lossy

    @property
    def closed(self) -> bool:
        """Whether the database was closed."""
        return self._native.closed

    def __len__(self) -> int:
        """The records a reading delivers, as ``fcd info`` counts them (read once)."""
        return self._native.count()

    def __iter__(self) -> Iterator[Record]:
        """The records in file order."""
        return self.records()

    def records(self, batch: int = _BATCH) -> Iterator[Record]:
        """The records in file order, read `batch` at a time with the GIL released."""
        if batch < 1:
            raise _usage("a batch holds at least one record")
        native = self._native.records()
        columns = self._columns
        while True:
            got = native.next_batch(batch)
            if not got:
                return
            for position, values in got:
                yield Record(columns, position, values)

    def record_at(self, position: int) -> Record:
        """The one record that starts at `position`, as ``record.position`` gives it.

        Raises :class:`fcd.NoRecord` when none starts there.
        """
        got_position, values = self._native.record_at(int(position))
        return Record(self._columns, got_position, values)

    def to_pandas(
        self,
        types: str = "text",
        *,
        century_pivot: int = 1900,
    ) -> Any:
        """The records as a pandas DataFrame, one column per field (column names).

        ``types="text"`` keeps every value as text (``str``, or ``bytes``
        with ``encoding="raw"``); ``types="infer"`` types integers (``Int64``),
        reals (``float64``), dates (``datetime64``) and truth values
        (``boolean``) as ``fcd export --types infer`` does, empty values
        missing, two-digit years in the hundred years from `century_pivot`.
        Needs pandas.
        """
        try:
            import pandas
        except ImportError as error:
            raise ImportError(
                "Database.to_pandas needs pandas (on Debian: apt install python3-pandas)"
            ) from error
        from ._frames import typed_frame, text_frame

        if types == "text":
            return text_frame(pandas, self)
        if types == "infer":
            return typed_frame(pandas, self._native, century_pivot)
        raise _usage(f"types is text or infer, not {types!r}")

    def close(self) -> None:
        """Closes the database; a pass over its records that is under way ends."""
        self._native.close()

    def __enter__(self) -> "Database":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self.layout}, {len(self._columns.fields)} fields"
        return f"<fcd.Database {self.name!r} ({state})>"


def _fields_text(fields: Union[str, Sequence[Union[str, int]], None]) -> str:
    """The fields as the library takes them: names or numbers, comma-separated."""
    if fields is None:
        return ""
    if isinstance(fields, str):
        return fields
    return ",".join(str(f) for f in fields)


def open(source: Source, encoding: str = "cp437", salvage: bool = False) -> Database:
    """Opens a First Choice database.

    `source` is a path (``str`` or ``os.PathLike``), the file's bytes
    (``bytes``, ``bytearray``, ``memoryview``) or a binary file object,
    which is read to its end. `encoding` is the code page of the file's
    text (cp437, cp850, cp1252, latin1, any name iconv knows, or raw for the
    bytes as stored); with ``salvage=True`` a damaged file is read as
    repaired.

    Raises :class:`fcd.NotADatabase`, :class:`fcd.Damaged`,
    :class:`fcd.CutShort` or another :class:`fcd.Error`.
    """
    native, path = _open_native(source, encoding, salvage)
    return Database(native, path)


class Exported(NamedTuple):
    """What :func:`fcd.export` wrote."""

    records: int
    """The records written."""
    whole: bool
    """No record was left out, and salvage lost none (``fcd export`` exits 0)."""


_FORMATS = ("csv", "tsv", "json", "ndjson", "sqlite", "xlsx", "sql")
_DIALECTS = ("sqlite", "postgres", "mysql")
_DATE_ORDERS = ("dmy", "mdy", "ymd")
_QUOTE_STYLES = ("minimal", "all", "nonnumeric")
_COLUMN_TYPES = ("text", "integer", "real", "date", "boolean")

ColumnTypes = Mapping[Union[str, int], str]


def _choice(value: Optional[str], name: str, choices: Sequence[str]) -> Optional[str]:
    """One of `choices`, given in any case as fcd takes it; None stays None."""
    if value is None:
        return None
    if isinstance(value, str) and value.lower() in choices:
        return value.lower()
    words = ", ".join(choices[:-1]) + " or " + choices[-1]
    raise _usage(f"{name} is {words}, not {value!r}")


def _column_types(column_types: Optional[ColumnTypes]) -> List[Tuple[str, str]]:
    """A mapping of fields to types as (FIELD, TYPE) pairs, as ``--type FIELD=TYPE`` gives them."""
    if column_types is None:
        return []
    if not isinstance(column_types, Mapping):
        raise _usage(
            'column_types maps fields to types, such as {"Year": "integer", 3: "date"}, '
            f"not a {type(column_types).__name__}"
        )
    pairs = []
    for field, kind in column_types.items():
        if isinstance(field, bool) or not isinstance(field, (str, int)):
            raise _usage(f"column_types names a field by name or number, not {field!r}")
        if not isinstance(kind, str) or "=" in kind:
            # fcd's own words for an unknown type come from the library.
            raise _usage(f"column_types[{field!r}] is {', '.join(_COLUMN_TYPES)}, not {kind!r}")
        pairs.append((str(field), kind))
    return pairs


def export(
    source: Source,
    out: Union[str, "os.PathLike[str]"],
    format: Optional[str] = None,
    *,
    fields: Union[str, Sequence[Union[str, int]], None] = None,
    exclude: Union[str, Sequence[Union[str, int]], None] = None,
    limit: Optional[int] = None,
    header: bool = True,
    with_position: bool = False,
    types: str = "text",
    century_pivot: int = 1900,
    column_types: Optional[ColumnTypes] = None,
    date_order: Optional[str] = None,
    decimal_comma: bool = False,
    null: Optional[str] = None,
    delimiter: str = ",",
    crlf: bool = False,
    bom: bool = False,
    quote: str = "minimal",
    table: str = "",
    dialect: Optional[str] = None,
    encoding: str = "cp437",
    salvage: bool = False,
) -> Exported:
    """Exports a database into a file, byte for byte as ``fcd export`` does.

    `format` is csv, tsv, json, ndjson, sqlite, xlsx or sql; without it
    `dialect` means sql, else the name of `out` says it (.csv, .tsv, .json,
    .ndjson or .jsonl, .sqlite, .sqlite3 or .db, .xlsx, .sql). The other
    options are ``fcd export``'s: `fields` (names or numbers, or ranges of
    numbers such as ``"1-3"``), `exclude` (the same, taken out of what
    `fields` chose), `limit` (at most this many records, in file order),
    `header`, `with_position`, `types` ("text" or "infer"),
    `century_pivot`, `column_types` (a mapping of fields, by name, column
    name or number, to text, integer, real, date or boolean:
    ``{"Year": "integer", 3: "date"}`` is ``--type Year=integer --type
    3=date``), `date_order` (dmy, mdy or ymd), `decimal_comma`, `null`
    (the mark of an empty value; ``""`` is a mark too), `delimiter`,
    `crlf`, `bom`, `quote` (minimal, all or nonnumeric), `table` (sqlite,
    sql), `dialect` (sql: sqlite, postgres or mysql), and `encoding` and
    `salvage` as for :func:`fcd.open`. An option the format does not take
    is refused with :class:`fcd.UsageError`, in fcd's words. The output
    appears whole or not at all, and never replaces the input.
    """
    if types not in ("text", "infer"):
        raise _usage(f"types is text or infer, not {types!r}")
    if century_pivot != 1900 and types != "infer":
        raise _usage('century_pivot places the years of inferred dates: it needs types="infer"')
    if format is not None and format not in _FORMATS:
        raise _usage(f"there is no format {format}: csv, tsv, json, ndjson, sqlite, xlsx or sql")
    if limit is not None and (isinstance(limit, bool) or not isinstance(limit, int) or limit < 0):
        raise _usage(f"limit takes a whole number, not {limit!r}")
    if null is not None and not isinstance(null, str):
        raise _usage(f"null is the text written for an empty value, not {null!r}")
    options = {
        "format": format or "",
        "fields": _fields_text(fields),
        "exclude": _fields_text(exclude),
        "limit": limit,
        "header": bool(header),
        "with_position": bool(with_position),
        "infer_types": types == "infer",
        "century_pivot": int(century_pivot),
        "column_types": _column_types(column_types),
        "date_order": _choice(date_order, "date_order", _DATE_ORDERS),
        "decimal_comma": bool(decimal_comma),
        "null": null,
        "delimiter": delimiter,
        "crlf": bool(crlf),
        "bom": bool(bom),
        "quote": _choice(quote, "quote", _QUOTE_STYLES) or "minimal",
        "table": table,
        "dialect": _choice(dialect, "dialect", _DIALECTS),
    }
    out_path = _file_path(out)
    native, path = _open_native(source, encoding, salvage)
    options["input_path"] = path or ""
    try:
        records, whole = native.export_to(out_path, options)
    finally:
        native.close()
    return Exported(records, whole)
