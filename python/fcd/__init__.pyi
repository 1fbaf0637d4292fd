"""Read First Choice databases from Python, as the ``fcd`` program reads them."""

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

Value = Union[str, bytes]
Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, IO[bytes]]

class Error(Exception):
    """A database could not be read, or an export could not be made."""

    message: str
    name: Optional[str]
    def __init__(self, message: str, name: Optional[str] = ...) -> None: ...

class NotADatabase(Error):
    """The input is not a First Choice database."""

class Damaged(Error):
    """A database whose structure is damaged; ``reason`` says how."""

    reason: str
    def __init__(self, message: str, name: Optional[str] = ..., reason: str = ...) -> None: ...

class CutShort(Error):
    """A database that ends before its blocks do; ``size`` is the bytes it has."""

    size: int
    def __init__(self, message: str, name: Optional[str] = ..., size: int = ...) -> None: ...

class FileError(Error, OSError):
    """The system failed a read or a write; also an OSError with its errno."""

    reason: str
    def __init__(
        self, message: str, name: Optional[str] = ..., reason: str = ..., system_error: int = ...
    ) -> None: ...

class NoRecord(Error, KeyError):
    """No record starts at the position asked for; also a KeyError."""

class ModuleError(Error):
    """The reader module could not be set to work."""

class UsageError(Error, ValueError):
    """A request that cannot be carried out as asked; also a ValueError."""

class FcdWarning(UserWarning):
    """Something the reading reports without failing."""

class Field(NamedTuple):
    """A field of a database."""

    number: int
    name: str
    column: str
    width: int

class Record:
    """One record: its values by field name, by column name or by index."""

    position: int
    def __getitem__(self, key: Union[str, int]) -> Value: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...
    def __contains__(self, key: object) -> bool: ...
    def keys(self) -> List[str]: ...
    def values(self) -> List[Value]: ...
    def items(self) -> List[Tuple[str, Value]]: ...
    def get(self, key: Union[str, int], default: Any = ...) -> Any: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Database:
    """An open First Choice database: its fields, its records, its exports."""

    @property
    def name(self) -> str: ...
    @property
    def fields(self) -> List[Field]: ...
    @property
    def columns(self) -> List[str]: ...
    @property
    def layout(self) -> str: ...
    @property
    def format_name(self) -> str: ...
    @property
    def declared_records(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def salvaged(self) -> bool: ...
    @property
    def lossy(self) -> bool: ...
    @property
    def closed(self) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Record]: ...
    def records(self, batch: int = ...) -> Iterator[Record]: ...
    def record_at(self, position: int) -> Record: ...
    def to_pandas(self, types: str = ..., *, century_pivot: int = ...) -> Any: ...
    def close(self) -> None: ...
    def __enter__(self) -> Database: ...
    def __exit__(self, *exc: object) -> None: ...

class Exported(NamedTuple):
    """What fcd.export wrote."""

    records: int
    whole: bool

def open(source: Source, encoding: str = ..., salvage: bool = ...) -> Database:
    """Opens a First Choice database from a path, bytes or a binary file object."""

def export(
    source: Source,
    out: Union[str, os.PathLike[str]],
    format: Optional[str] = ...,
    *,
    fields: Union[str, Sequence[Union[str, int]], None] = ...,
    exclude: Union[str, Sequence[Union[str, int]], None] = ...,
    limit: Optional[int] = ...,
    header: bool = ...,
    with_position: bool = ...,
    types: str = ...,
    century_pivot: int = ...,
    column_types: Optional[Mapping[Union[str, int], str]] = ...,
    date_order: Optional[str] = ...,
    decimal_comma: bool = ...,
    null: Optional[str] = ...,
    delimiter: str = ...,
    crlf: bool = ...,
    bom: bool = ...,
    quote: str = ...,
    table: str = ...,
    dialect: Optional[str] = ...,
    encoding: str = ...,
    salvage: bool = ...,
) -> Exported:
    """Exports a database into a file, byte for byte as ``fcd export`` does."""

__all__ = [
    "CutShort",
    "Damaged",
    "Database",
    "Error",
    "Exported",
    "FcdWarning",
    "Field",
    "FileError",
    "ModuleError",
    "NoRecord",
    "NotADatabase",
    "Record",
    "UsageError",
    "export",
    "open",
]
