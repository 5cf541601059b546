"""The exception of the fcreplay package."""

from __future__ import annotations

from typing import Optional

#: The library's status codes and their names.
STATUS_NAMES = {
    -1: "file error",
    -2: "out of memory",
    -3: "not a module",
    -4: "too large",
    -5: "invalid argument",
    -6: "out of range",
    -7: "not loaded",
    -8: "no track step",
}


class FcreplayError(Exception):
    """A call of the library failed: a module that cannot be read or played,
    a track step or time the song does not reach.

    Attributes:
        code: the library's status code (negative, e.g. -3 for "not a module").
        status: the code's name, e.g. "not a module".
        message: the library's one-line message (after the file's name
            for a file that cannot be loaded).
        filename: the file's name for a file that cannot be loaded, else
            None.
    """

    def __init__(self, code: int, message: str, filename: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code
        self.status = STATUS_NAMES.get(code, "unknown status")
        self.message = message
        self.filename = filename

    def __str__(self) -> str:
        return self.message or self.status

    def __repr__(self) -> str:
        return f"FcreplayError({self.code}, {self.message!r})"
