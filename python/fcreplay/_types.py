"""What a player reports: positions, lengths, loops, the module's details,
damage, sounds and probe results, as frozen dataclasses."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Tuple

import numpy as np
import numpy.typing as npt


@dataclass(frozen=True)
class Position:
    """Where the song is, after the last tick rendered.

    frames: frames rendered since the start, restart or seek (a seek counts
    from the song's start), at the player's rate; seconds: the same in
    seconds; ticks: engine ticks (50 a second); passes: song passes
    completed; track_step and row: channel 0's place (row -1 before the
    first); speed: ticks per row."""

    frames: int
    seconds: float
    ticks: int
    passes: int
    track_step: int
    row: int
    speed: int


@dataclass(frozen=True)
class SongLength:
    """The length of the first passes of the song from step 0.

    ends is False when no pass ended within the cap of the search (an endless
    song); then ticks, frames and seconds are 0. frames counts frames of the
    player's rate."""

    ends: bool
    ticks: int
    frames: int
    seconds: float


@dataclass(frozen=True)
class SongLoop:
    """Where the song's sound starts repeating for ever.

    exact: the song's state repeats, and from intro_frames on the exact
    model's frames repeat every loop_frames frames, bit for bit; when False
    the loop is the second pass. ends is False when fewer than two passes end
    within the search (nothing else is known)."""

    ends: bool
    exact: bool
    intro_frames: int
    loop_frames: int
    intro_passes: int
    loop_passes: int


@dataclass(frozen=True)
class SampleInfo:
    """One of the module's ten sample slots as its header declares it:
    length and repeat_length in words, repeat_offset in bytes; pack: the data
    is a pack of sub-samples ("SSMP")."""

    length: int
    repeat_offset: int
    repeat_length: int
    pack: bool


@dataclass(frozen=True)
class Details:
    """The module's header: variant "SMOD" or "FC14", the file's size in
    bytes, the track steps, the step and speed the song started at, the
    numbers of patterns and sequences, the ten samples and the 80 waveform
    lengths in words (sound numbers 10-89)."""

    variant: str
    file_size: int
    track_steps: int
    start_step: int
    start_speed: int
    patterns: int
    freq_seqs: int
    vol_seqs: int
    samples: Tuple[SampleInfo, ...]
    waveform_lengths: Tuple[int, ...]
    waveforms_in_use: int


@dataclass(frozen=True)
class Damage:
    """A section of the module that reaches past the end of the file (a
    truncated module, which still plays with silence in place of the missing
    bytes). section: "header", "track_table", "patterns", "freq_seqs",
    "vol_seqs", "samples" or "waveforms"."""

    section: str
    bytes_missing: int
    text: str


@dataclass(frozen=True, eq=False)
class Sound:
    """A sound of the module that holds data.

    sound: 0-9 a sample, 10-89 a waveform; pack_entry: 0-19 for an entry of
    the sample pack in sample `sound`, -1 otherwise; built_in: one of the
    built-in waveforms of SMOD modules (offset 0); data: the bytes as the
    file holds them (8-bit signed, cut at the end of the file), a copy of
    its own; declared_bytes: the length the module declares; the repeat
    region in bytes from the first byte (loops: it repeats)."""

    sound: int
    pack_entry: int
    built_in: bool
    offset: int
    data: npt.NDArray[np.int8]
    declared_bytes: int
    repeat_offset: int
    repeat_bytes: int

    @property
    def loops(self) -> bool:
        """True when the sound repeats (a repeat region longer than a word)."""
        return self.repeat_bytes > 2


@dataclass(frozen=True)
class Probe:
    """What probe() tells: variant "SMOD", "FC14" or "" and the confidence:
    0 not a module (or one with nothing to play, or too large), 10 the tag
    but too few bytes for the header, 50 a module whose sections could not
    all be checked or reach past the file's end, 100 a module whose sections
    all lie inside the file. True when the confidence is above 0."""

    variant: str
    confidence: int

    def __bool__(self) -> bool:
        return self.confidence > 0
