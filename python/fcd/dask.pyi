"""Type stubs of fcd.dask: batches of First Choice databases on a Dask cluster."""

import os
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import dask.bag

Paths = Union[str, os.PathLike[str], Iterable[Union[str, os.PathLike[str]]]]

FILE_KEY: str
POSITION_KEY: str
STATUSES: Tuple[str, ...]

def mirrored_outputs(inputs: Sequence[str], out_dir: str, format: str) -> List[str]: ...
def convert(
    paths: Paths,
    out_dir: Union[str, os.PathLike[str]],
    format: Optional[str] = None,
    client: Any = None,
    *,
    fields: Union[str, Sequence[Union[str, int]], None] = None,
    exclude: Union[str, Sequence[Union[str, int]], None] = None,
    limit: Optional[int] = None,
    header: bool = True,
    with_position: bool = False,
    types: str = "text",
    century_pivot: int = 1900,
    column_types: Optional[Mapping[Union[str, int], str]] = None,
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
) -> Union[Any, List[Dict[str, Any]]]:
    """A pandas.DataFrame when pandas is installed, else a list of dicts."""
    ...

def records(paths: Paths, *, encoding: str = "cp437", salvage: bool = False) -> dask.bag.Bag: ...
