"""Shared fixtures of the package's tests: the example modules and the
fcreplay program whose renders the package must match."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path
from typing import Callable

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
MUSIC = ROOT / "examples" / "music"
SONGS = {"fc14": MUSIC / "dawnpatrol.fc", "smod": MUSIC / "tidepool.smod"}


@pytest.fixture(scope="session")
def program() -> str:
    """The fcreplay program: $FCREPLAY_PROGRAM, else the one on PATH."""
    path = os.environ.get("FCREPLAY_PROGRAM") or shutil.which("fcreplay")
    if not path:
        pytest.fail("no fcreplay program: set FCREPLAY_PROGRAM (tools/python.sh does)")
    return path


@pytest.fixture(scope="session")
def program_pcm(program: str) -> Callable[..., np.ndarray]:
    """Renders a module with the program to standard output ("-o -"): an
    (n, 2) int16 array."""

    def run(song: Path, *args: str) -> np.ndarray:
        out = subprocess.run(
            [program, "-q", "-o", "-", *args, str(song)], check=True, capture_output=True
        ).stdout
        return np.frombuffer(out, "<i2").reshape(-1, 2)

    return run


@pytest.fixture(scope="session")
def song_bytes() -> dict:
    return {name: path.read_bytes() for name, path in SONGS.items()}
