"""Database.to_pandas: the records as a DataFrame, as text or typed."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict

import numpy

if TYPE_CHECKING:
    from ._database import Database

# datetime64[ns] holds the years 1678 to 2261; dates outside stay datetime.date.
_FIRST_NS_DAY = numpy.datetime64("1678-01-01", "D").astype("int64")
_LAST_NS_DAY = numpy.datetime64("2261-12-31", "D").astype("int64")


def text_frame(pandas: Any, database: "Database") -> Any:
    """Every value as text, one column per field."""
    columns = database.columns
    values = database._native.text_columns()
    data = {c: pandas.Series(v, dtype=object) for c, v in zip(columns, values)}
    return pandas.DataFrame(data, columns=columns)


def typed_frame(pandas: Any, native: Any, century_pivot: int) -> Any:
    """The columns typed as ``fcd export --types infer`` types them."""
    data: Dict[str, Any] = {}
    names = []
    for column, kind, _how, values, missing in native.typed_columns("", int(century_pivot)):
        names.append(column)
        data[column] = _series(pandas, kind, values, missing)
    return pandas.DataFrame(data, columns=names)


def _series(pandas: Any, kind: str, values: Any, missing: Any) -> Any:
    if kind == "integer":
        return pandas.arrays.IntegerArray(values, missing)
    if kind == "real":
        reals = numpy.array(values, dtype="float64")
        reals[missing] = numpy.nan
        return reals
    if kind == "boolean":
        return pandas.arrays.BooleanArray(values, missing)
    if kind == "date":
        present = values[~missing]
        if present.size and (present.min() < _FIRST_NS_DAY or present.max() > _LAST_NS_DAY):
            days = values.astype("datetime64[D]").astype(object)
            return pandas.Series(
                [None if m else d for d, m in zip(days, missing)], dtype=object
            )
        dates = values.astype("datetime64[D]").astype("datetime64[ns]")
        dates[missing] = numpy.datetime64("NaT")
        return dates
    return pandas.Series(values, dtype=object)
