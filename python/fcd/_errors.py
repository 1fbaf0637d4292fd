"""The exceptions and the warning category of the package fcd."""

from __future__ import annotations

import sys
import warnings


def _python_words(message: str) -> str:
    """The command line's message in the words of this package's API."""
    return message.replace("--salvage", "salvage=True")


class Error(Exception):
    """A database could not be read, or an export could not be made.

    ``str(error)`` is the message ``fcd`` prints, after the name of the input
    it concerns (``name``, None for a request that could not be carried out
    as asked).
    """

    def __init__(self, message: str, name: str | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.name = name

    def __str__(self) -> str:
        return self.message


class NotADatabase(Error):
    """The input is not a First Choice database."""


class Damaged(Error):
    """A database whose structure is damaged; ``reason`` says how."""

    def __init__(self, message: str, name: str | None = None, reason: str = "") -> None:
        super().__init__(message, name)
        self.reason = reason


class CutShort(Error):
    """A database that ends before its blocks do; ``size`` is the bytes it has."""

    def __init__(self, message: str, name: str | None = None, size: int = -1) -> None:
        super().__init__(message, name)
        self.size = size


class FileError(Error, OSError):
    """The system failed a read or a write, or the file changed meanwhile.

    Also an :class:`OSError`: ``errno`` is the system's error number (None
    when it gave none) and ``strerror`` its reason.
    """

    def __init__(
        self, message: str, name: str | None = None, reason: str = "", system_error: int = 0
    ) -> None:
        OSError.__init__(self, system_error or None, reason or message)
        self.message = message
        self.name = name
        self.reason = reason
        self.filename = name

    def __str__(self) -> str:
        return self.message


class NoRecord(Error, KeyError):
    """No record starts at the position asked for; also a :class:`KeyError`."""

    def __str__(self) -> str:
        return self.message


class ModuleError(Error):
    """The reader module could not be set to work."""


class UsageError(Error, ValueError):
    """A request that cannot be carried out as asked; also a :class:`ValueError`."""


class FcdWarning(UserWarning):
    """Something the reading reports without failing: a record left out,
    an input cut off, what salvage repaired."""


def _from_failure(
    kind: str, name: str, message: str, reason: str, size: int, system_error: int
) -> Error:
    """The exception for a failure of the library (called by fcd._fcd)."""
    text = _python_words(message)
    if name:
        text = f"{name}: {text}"
    named = name or None
    if kind == "not_a_database":
        return NotADatabase(text, named)
    if kind == "damaged":
        return Damaged(text, named, reason)
    if kind == "cut_short":
        return CutShort(text, named, size)
    if kind == "io":
        return FileError(text, named, reason, system_error)
    if kind == "no_record":
        return NoRecord(text, named)
    if kind == "module":
        return ModuleError(text, named)
    return UsageError(text, named)


def _warn(name: str, message: str) -> None:
    """Issues a notice of the library, a warning or a note of what salvage
    repaired, as a warning of FcdWarning (called by fcd._fcd)."""
    text = _python_words(message)
    warnings.warn(f"{name}: {text}" if name else text, FcdWarning, stacklevel=_caller_level())


def _caller_level() -> int:
    """The stack level of the first caller outside this package, for warnings."""
    frame = sys._getframe(1)
    level = 1
    while frame is not None:
        module = frame.f_globals.get("__name__", "")
        if module != "fcd" and not module.startswith("fcd."):
            break
        frame = frame.f_back
        level += 1
    return level
