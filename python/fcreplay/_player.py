"""The Player: one module and everything needed to play it, rendering into
numpy arrays."""

from __future__ import annotations

import operator
import os
from typing import Any, Iterator, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _core
from ._errors import FcreplayError
from ._types import Damage, Details, Position, SampleInfo, Sound, SongLength, SongLoop

#: The render models by name, in the library's order.
MODELS = ("exact", "a500", "a1200")

Source = Union[str, bytes, bytearray, memoryview, "os.PathLike[str]", "os.PathLike[bytes]"]
DTypeLike = Union[type, np.dtype, str]
Samples = npt.NDArray[Any]


def _sample_dtype(dtype: DTypeLike) -> np.dtype:
    """np.int16 or np.float32 as a dtype; TypeError for another type."""
    if dtype is np.int16:
        return _INT16
    if dtype is np.float32:
        return _FLOAT32
    dt = np.dtype(dtype)
    if dt == _INT16 or dt == _FLOAT32:
        return dt.newbyteorder("=")
    raise TypeError(f"dtype must be numpy.int16 or numpy.float32, not {dt}")


_INT16 = np.dtype(np.int16)
_FLOAT32 = np.dtype(np.float32)
# The usual ways to name the two sample types, looked up without making a dtype.
_IS_FLOAT = {np.int16: False, np.float32: True, "int16": False, "float32": True,
             _INT16: False, _FLOAT32: True}


def _count(value: Any, name: str) -> int:
    """A whole number of at least 0 (frames, steps), for a clear error."""
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if n < 0:
        raise ValueError(f"{name} must be 0 or more, not {n}")
    return n


def _in_range(value: Any, name: str, low: int, high: int) -> int:
    n = _count(value, name) if low >= 0 else operator.index(value)
    if not low <= n <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {n}")
    return n


class Player:
    """Plays one Future Composer module (SMOD or FC14) into numpy arrays.

    ``source`` is the module: a path (str or os.PathLike) or the file's
    bytes (bytes, bytearray or memoryview; copied). The song starts at track
    step 0. Settings, each also a property that can be changed later:

    - ``sample_rate``: frames per second, 8000 to 192000 (the song's clock is
      the same at every rate; the exact model is the replay model's own
      sound, bit for bit, at 44100);
    - ``model``: "exact" (the replay routine's mix, bit for bit), "a500" or
      "a1200" (Paula's output band-limited at the PAL clock's pitch, through
      the machine's low-pass filter);
    - ``led``: the A500's and A1200's "LED" filter (3.3 kHz) in those models;
    - ``stereo``: width in percent, 100 hard left and right, 0 mono;
    - ``volume``: in percent, 0 to 400;
    - ``repeat_count``: passes to play after the first; 0 (the default)
      ends the song after one pass, -1 plays it for ever.

    Renders give ``(n, 2)`` arrays, left first: int16, or float32 (the
    16-bit sample / 32768 in the exact model, the analogue stage's output /
    32768 before rounding in the band-limited ones), which soundfile, scipy
    and librosa take as they are (``.T`` for librosa's channels-first
    layout). The library works with Python's interpreter lock released:
    players in different threads render in parallel. A player used from
    several threads serves one call at a time.

    Raises FcreplayError when the module cannot be loaded, ValueError or
    TypeError for a setting out of range or of the wrong type.

    Use it as a context manager, or call close(), to free the player at
    once; a closed player raises ValueError.
    """

    def __init__(
        self,
        source: Source,
        *,
        sample_rate: int = 44100,
        model: str = "exact",
        led: bool = False,
        stereo: int = 100,
        volume: int = 100,
        repeat_count: int = 0,
    ) -> None:
        if isinstance(source, (bytes, bytearray, memoryview)):
            core = _core.Core.from_bytes(source)
            self.name = "<bytes>"
        elif isinstance(source, (str, os.PathLike)):
            path = os.fspath(source)
            self.name = os.fsdecode(path)
            try:
                core = _core.Core.from_file(os.fsencode(path))
            except FcreplayError as e:
                raise FcreplayError(e.code, f"{self.name}: {e.message}", self.name) from None
        else:
            raise TypeError(
                "source must be a path (str or os.PathLike) or the module's bytes, "
                f"not {type(source).__name__}"
            )
        self._core = core
        self.sample_rate = sample_rate
        self.model = model
        self.led = led
        self.stereo = stereo
        self.volume = volume
        self.repeat_count = repeat_count

    # --- Life

    def close(self) -> None:
        """Frees the player and its module at once (waiting for a render in
        another thread to finish). Calling it again does nothing."""
        self._core.close()

    @property
    def closed(self) -> bool:
        """True after close()."""
        return self._core.closed

    def __enter__(self) -> "Player":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self.closed:
            return f"<fcreplay.Player {self.name!r} closed>"
        return (
            f"<fcreplay.Player {self.name!r} {self.sample_rate} Hz {self.model}"
            f" at {self.position.seconds:.3f} s>"
        )

    # --- Rendering

    def render(self, frames: int, dtype: DTypeLike = np.int16) -> Samples:
        """Renders up to ``frames`` frames and returns them as an ``(n, 2)``
        array of ``dtype`` (numpy.int16 or numpy.float32): n is ``frames``,
        fewer when the repeat count ends the song in this call, 0 at the
        end."""
        try:
            is_float = _IS_FLOAT.get(dtype)  # type: ignore[call-overload]
        except TypeError:  # unhashable
            is_float = None
        if is_float is None:
            is_float = _sample_dtype(dtype) == _FLOAT32
        if type(frames) is not int:
            frames = _count(frames, "frames")
        return self._core.render(frames, is_float)

    def render_into(self, out: Samples) -> int:
        """Renders into ``out``, a writable C-contiguous ``(n, 2)`` array of
        int16 or float32, without a copy, and returns the frames rendered
        (n, fewer at the end of the song)."""
        return self._core.render_into(out)

    def render_all(
        self, passes: int = 1, dtype: DTypeLike = np.int16, *, max_seconds: int = 3600
    ) -> Samples:
        """Renders the song from its start for ``passes`` passes and returns
        the whole of it, ``(n, 2)``: what the fcreplay program writes for
        ``-l PASSES`` in the same settings. A song that does not end within
        ``max_seconds`` (an hour by default) gives ``max_seconds`` of sound.
        The player is left at the end of the render, with the repeat count it
        had."""
        dt = _sample_dtype(dtype)
        passes = _count(passes, "passes")
        if passes < 1:
            raise ValueError("passes must be 1 or more")
        max_seconds = _in_range(max_seconds, "max_seconds", 1, 86400)
        core = self._core
        length = core.duration(passes, max_seconds)
        total = length["frames"] if length["ends"] else max_seconds * core.sample_rate()
        keep = core.repeat_count()
        core.set_repeat_count(passes - 1)
        try:
            core.seek_frame(0)
            out = np.empty((total, 2), dt)
            n = core.render_into(out)
        finally:
            core.set_repeat_count(keep)
        return out if n == total else out[:n]

    def stems(
        self, frames: int, dtype: DTypeLike = np.int16, *, mix: bool = False
    ) -> Union[Samples, Tuple[Samples, Samples]]:
        """Renders up to ``frames`` frames of each replay channel as it sits
        in the mix: a ``(4, n, 2)`` array, channel 1 first, in the same
        settings as the mix. Where the mix does not clip, the four add up
        to it exactly in int16 (and in float32 in the exact model; within
        1e-5 in the band-limited ones). With ``mix=True`` returns ``(mix,
        stems)``, the mix as render() gives it."""
        dt = _sample_dtype(dtype)
        n = _count(frames, "frames")
        whole = np.empty((n, 2), dt)
        parts = np.empty((4, n, 2), dt)
        got = self._core.stems_into(whole, parts)
        if got != n:
            whole, parts = whole[:got], parts[:, :got]
        return (whole, parts) if mix else parts

    def blocks(self, frames: int = 4096, dtype: DTypeLike = np.int16) -> Iterator[Samples]:
        """Yields the song in blocks of ``frames`` frames (the last one
        shorter) until the repeat count ends it: for streaming. With
        repeat_count -1 it never ends."""
        if _count(frames, "frames") < 1:
            raise ValueError("frames must be 1 or more")
        dt = _sample_dtype(dtype)
        while True:
            block = self.render(frames, dt)
            if len(block) == 0:
                return
            yield block

    def __iter__(self) -> Iterator[Samples]:
        """The song in int16 blocks of 4096 frames (see blocks())."""
        return self.blocks()

    # --- Moving in the song

    def seek(self, seconds: float) -> None:
        """Goes to song time ``seconds`` from the song's start (the nearest
        frame), with the sound as it is there: the same frames follow as in a
        render from the start. With a repeat count a time past the song's
        end goes to the end; past 24 hours raises FcreplayError."""
        seconds = float(seconds)
        if not seconds >= 0:
            raise ValueError(f"seconds must be 0 or more, not {seconds}")
        if seconds > 86400:
            raise ValueError(f"seconds must be at most 86400 (24 hours), not {seconds}")
        self._core.seek_frame(round(seconds * self._core.sample_rate()))

    def seek_frame(self, frame: int) -> None:
        """Goes to song time ``frame`` (frames of the player's rate), as seek()."""
        self._core.seek_frame(_count(frame, "frame"))

    def seek_step(self, step: int) -> None:
        """Goes to where the song, played from step 0, first reaches track
        step ``step``, with the sound as it is there. FcreplayError
        (out of range) for a step the song does not reach."""
        self._core.seek_step(_count(step, "step"))

    def restart(self, step: int = 0) -> None:
        """Starts the song again at track step ``step`` as the replay routine
        starts a song: at that step's speed, all voices silent."""
        self._core.restart(_count(step, "step"))

    @property
    def position(self) -> Position:
        """Where the song is (frames, seconds, ticks, passes, step, row)."""
        p = self._core.position()
        return Position(seconds=p["frames"] / self._core.sample_rate(), **p)

    @property
    def ended(self) -> bool:
        """True once the repeat count has ended the song."""
        return self._core.ended()

    # --- The module

    def length(self, passes: int = 1, cap_seconds: int = 3600) -> SongLength:
        """The length of the first ``passes`` passes from step 0, searched up
        to ``cap_seconds`` of song time (ends False beyond it)."""
        passes = _count(passes, "passes")
        cap_seconds = _in_range(cap_seconds, "cap_seconds", 0, 86400)
        return SongLength(**self._core.duration(passes, cap_seconds))

    @property
    def duration(self) -> SongLength:
        """The length of one pass of the song (see length())."""
        return self.length()

    def find_loop(self, max_passes: int = 16, cap_seconds: int = 3600) -> SongLoop:
        """The song's loop, searched up to ``max_passes`` pass ends or
        ``cap_seconds`` of song time, at the player's rate."""
        max_passes = _count(max_passes, "max_passes")
        cap_seconds = _in_range(cap_seconds, "cap_seconds", 0, 86400)
        return SongLoop(**self._core.loop(max_passes, cap_seconds))

    @property
    def loop(self) -> SongLoop:
        """Where the song's sound starts repeating (see find_loop())."""
        return self.find_loop()

    @property
    def details(self) -> Details:
        """The module's header (variant, sizes, samples, waveforms)."""
        d = self._core.details()
        d["samples"] = tuple(SampleInfo(*s) for s in d["samples"])
        d["waveform_lengths"] = tuple(d["waveform_lengths"])
        return Details(**d)

    @property
    def damage(self) -> Tuple[Damage, ...]:
        """The sections that reach past the end of the file; empty for an
        intact module."""
        return tuple(Damage(*d) for d in self._core.damage())

    @property
    def track_steps(self) -> int:
        """The module's track steps."""
        return self._core.track_steps()

    @property
    def samples(self) -> Tuple[Sound, ...]:
        """Every sound that holds data, its bytes as int8 arrays: the samples
        (a pack's entries instead of the pack), then the waveforms, in sound
        number order."""
        return tuple(Sound(*s) for s in self._core.sounds())

    # --- Settings

    @property
    def sample_rate(self) -> int:
        """Frames per second, 8000 to 192000. A change keeps the song where
        it is; positions, seeks and lengths count frames of the new rate."""
        return self._core.sample_rate()

    @sample_rate.setter
    def sample_rate(self, rate: int) -> None:
        self._core.set_sample_rate(
            _in_range(rate, "sample_rate", _core.min_sample_rate, _core.max_sample_rate)
        )

    @property
    def model(self) -> str:
        """The render model: "exact", "a500" or "a1200"."""
        return MODELS[self._core.model()]

    @model.setter
    def model(self, name: str) -> None:
        if name not in MODELS:
            raise ValueError(f"model must be one of {', '.join(MODELS)}, not {name!r}")
        self._core.set_model(MODELS.index(name))

    @property
    def led(self) -> bool:
        """The LED filter of the a500 and a1200 models."""
        return self._core.led()

    @led.setter
    def led(self, on: bool) -> None:
        if not isinstance(on, (bool, np.bool_)):
            raise TypeError(f"led must be True or False, not {on!r}")
        self._core.set_led(bool(on))

    @property
    def stereo(self) -> int:
        """Stereo width in percent: 100 hard left and right, 0 mono."""
        return self._core.stereo()

    @stereo.setter
    def stereo(self, percent: int) -> None:
        self._core.set_stereo(_in_range(percent, "stereo", 0, 100))

    @property
    def volume(self) -> int:
        """Output volume in percent, 0 to 400 (100 untouched)."""
        return self._core.volume()

    @volume.setter
    def volume(self, percent: int) -> None:
        self._core.set_volume(_in_range(percent, "volume", 0, 400))

    @property
    def repeat_count(self) -> int:
        """Passes after the first: 0 one pass, -1 for ever. Counted from the
        start, restart or seek."""
        return self._core.repeat_count()

    @repeat_count.setter
    def repeat_count(self, count: int) -> None:
        count = operator.index(count)
        if count < -1:
            raise ValueError(f"repeat_count must be -1 (for ever) or more, not {count}")
        self._core.set_repeat_count(count)

    @property
    def mute(self) -> Tuple[bool, bool, bool, bool]:
        """The four replay channels' mutes, channel 1 first, e.g.
        ``(False, True, False, False)``. A muted channel keeps running."""
        mask = self._core.mute_mask()
        return tuple(bool(mask >> j & 1) for j in range(4))  # type: ignore[return-value]

    @mute.setter
    def mute(self, channels: Tuple[bool, bool, bool, bool]) -> None:
        flags = tuple(channels)
        if len(flags) != 4:
            raise ValueError(f"mute takes four flags, one a channel, not {len(flags)}")
        self._core.set_mute_mask(sum(1 << j for j, on in enumerate(flags) if on))

    @property
    def solo(self) -> Optional[int]:
        """The channel (0-3) played alone, or None when the mutes are not a
        solo. Setting None unmutes every channel."""
        mask = self._core.mute_mask()
        for j in range(4):
            if mask == 0xF & ~(1 << j):
                return j
        return None

    @solo.setter
    def solo(self, channel: Optional[int]) -> None:
        if channel is None:
            self._core.set_mute_mask(0)
        else:
            j = _in_range(channel, "solo", 0, 3)
            self._core.set_mute_mask(0xF & ~(1 << j))
