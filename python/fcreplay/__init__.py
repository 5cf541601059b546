"""fcreplay: Amiga Future Composer (SMOD and FC14) modules rendered into numpy
arrays, by the fcreplay library: a bit-exact model of the Amiga replay
routine, and band-limited models of the A500's and A1200's sound.

    >>> import fcreplay
    >>> audio = fcreplay.render("song.fc")          # (n, 2) int16 at 44100 Hz
    >>> with fcreplay.Player("song.fc", sample_rate=48000) as player:
    ...     for block in player.blocks(4096, dtype="float32"):
    ...         consume(block)

See Player for the settings and everything a player reports.
"""

from __future__ import annotations

from typing import Any, Optional, Union

import numpy as np

from . import _core
from ._errors import FcreplayError
from ._player import MODELS, DTypeLike, Player, Samples, Source
from ._types import Damage, Details, Position, Probe, SampleInfo, Sound, SongLength, SongLoop

__all__ = [
    "FcreplayError",
    "Player",
    "render",
    "probe",
    "extensions",
    "MODELS",
    "MIN_SAMPLE_RATE",
    "MAX_SAMPLE_RATE",
    "MAX_MODULE_BYTES",
    "Damage",
    "Details",
    "Position",
    "Probe",
    "SampleInfo",
    "Sound",
    "SongLength",
    "SongLoop",
    "__version__",
    "library_version",
]

#: The package's version and the version of the library built into it.
__version__ = "0.1.0"
library_version: str = _core.version

MIN_SAMPLE_RATE: int = _core.min_sample_rate
MAX_SAMPLE_RATE: int = _core.max_sample_rate
#: Module files larger than this are refused.
MAX_MODULE_BYTES: int = _core.max_module_bytes


def render(
    source: Source, *, passes: int = 1, dtype: DTypeLike = np.int16, **settings: Any
) -> Samples:
    """The whole song (``passes`` passes from its start) as an ``(n, 2)``
    array: ``fcreplay.render("song.fc")`` gives what ``fcreplay -o - song.fc``
    writes. ``settings`` are Player's (sample_rate, model, led, stereo,
    volume); a song that does not end within an hour gives an hour."""
    with Player(source, **settings) as player:
        return player.render_all(passes, dtype)


def probe(data: Union[bytes, bytearray, memoryview], file_size: Optional[int] = None) -> Probe:
    """Tells from a file's first bytes whether it is a module fcreplay plays,
    without loading it. ``file_size`` is the whole file's size: by default
    len(data), the bytes being the whole file; 0 when unknown. Players accept
    exactly the whole files rated above 0."""
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"probe() takes bytes, not {type(data).__name__}")
    size = len(memoryview(data).cast("B")) if file_size is None else file_size
    if size < 0:
        raise ValueError(f"file_size must be 0 or more, not {size}")
    return Probe(*_core.probe(data, size))


def extensions() -> tuple:
    """The file name extensions modules usually have, lower case, without
    the dot: ("fc", "fc13", "fc14", "smod")."""
    return tuple(_core.extensions())
