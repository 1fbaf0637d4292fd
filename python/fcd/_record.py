"""Record: one record of a database, its values by field."""

from __future__ import annotations

from typing import Any, Dict, Iterator, List, NamedTuple, Tuple, Union

Value = Union[str, bytes]


class Field(NamedTuple):
    """A field of a database."""

    number: int
    """From 1, in file order."""
    name: str
    """The field's name, converted from the file's code page."""
    column: str
    """A name no other column has: ``field_N`` for an empty name, ``NAME_2``, ..."""
    width: int
    """The display width."""


class _Columns:
    """What the records of one database share: where each name's value is."""

    __slots__ = ("fields", "columns", "index")

    def __init__(self, fields: List[Field]) -> None:
        self.fields = fields
        self.columns = [f.column for f in fields]
        index: Dict[str, int] = {}
        # Column names are unique and win over a field name that equals one.
        for i, f in enumerate(fields):
            index.setdefault(f.name, i)
        for i, f in enumerate(fields):
            index[f.column] = i
        self.index = index


class Record:
    """One record: its values by field name, by column name or by index.

    ``dict(record)`` maps each column name (unique) to its value. Values are
    ``str``, or ``bytes`` for a database opened with ``encoding="raw"``.
    """

    __slots__ = ("_columns", "_values", "position")

    def __init__(self, columns: _Columns, position: int, values: Tuple[Value, ...]) -> None:
        self._columns = columns
        self._values = values
        self.position: int = position
        """Where reading this record starts: what ``record_at()`` takes."""

    def __getitem__(self, key: Union[str, int]) -> Value:
        """The value of a field by name or column name, or by index from 0."""
        if isinstance(key, str):
            try:
                return self._values[self._columns.index[key]]
            except KeyError:
                raise KeyError(key) from None
        return self._values[key]

    def __len__(self) -> int:
        """The number of fields."""
        return len(self._values)

    def __iter__(self) -> Iterator[str]:
        """The column names, as a mapping's keys."""
        return iter(self._columns.columns)

    def __contains__(self, key: object) -> bool:
        """Whether a field or column has this name."""
        return key in self._columns.index

    def keys(self) -> List[str]:
        """The column names, in field order."""
        return list(self._columns.columns)

    def values(self) -> List[Value]:
        """The values, in field order."""
        return list(self._values)

    def items(self) -> List[Tuple[str, Value]]:
        """(column name, value) pairs, in field order."""
        return list(zip(self._columns.columns, self._values))

    def get(self, key: Union[str, int], default: Any = None) -> Any:
        """The value of a field, or `default` when there is no such field."""
        try:
            return self[key]
        except (KeyError, IndexError):
            return default

    def __eq__(self, other: object) -> bool:
        """Records are equal when their positions, columns and values are."""
        if not isinstance(other, Record):
            return NotImplemented
        return (
            self.position == other.position
            and self._values == other._values
            and self._columns.columns == other._columns.columns
        )

    def __hash__(self) -> int:
        return hash((self.position, self._values))

    def __repr__(self) -> str:
        shown = ", ".join(f"{c!r}: {v!r}" for c, v in zip(self._columns.columns, self._values))
        return f"Record(position={self.position}, {{{shown}}})"
