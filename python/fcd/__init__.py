"""Read First Choice databases from Python, as the ``fcd`` program reads them.

>>> import fcd
>>> with fcd.open("CUSTOMERS.FOL") as db:
...     for record in db:
...         print(record["Name"])

:func:`open` opens a database from a path, bytes or a binary file object;
:func:`export` writes the outputs of ``fcd export``. Failures raise
:class:`Error` and its subclasses; what the reading reports without failing
is issued as a warning of :class:`FcdWarning`.
"""

from ._errors import (
    CutShort,
    Damaged,
    Error,
    FcdWarning,
    FileError,
    ModuleError,
    NoRecord,
    NotADatabase,
    UsageError,
)
from ._record import Field, Record
from ._database import Database, Exported, export, open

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

# The classes are fcd's, wherever they are defined.
for _name in __all__:
    _object = globals()[_name]
    if isinstance(_object, type):
        _object.__module__ = "fcd"
del _name, _object
