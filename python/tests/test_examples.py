"""The examples of the README run: the WAV is the program's, byte for byte;
the spectrogram is a PNG of the size drawn."""

from __future__ import annotations

import subprocess
import sys

import matplotlib.image

from conftest import ROOT, SONGS

EXAMPLES = ROOT / "python" / "examples"


def test_write_wav_writes_the_programs_file(program, tmp_path):
    ours, theirs = tmp_path / "ours.wav", tmp_path / "theirs.wav"
    subprocess.run([sys.executable, EXAMPLES / "write_wav.py", SONGS["smod"], ours,
                    "--rate", "48000", "--model", "a500"], check=True)
    subprocess.run([program, "-q", "-r", "48000", "--model", "a500", "-o", theirs,
                    SONGS["smod"]], check=True)
    assert ours.read_bytes() == theirs.read_bytes()


def test_spectrogram_draws_a_png(tmp_path):
    out = tmp_path / "song.png"
    subprocess.run([sys.executable, EXAMPLES / "sonogram.py", SONGS["fc14"], out,
                    "--seconds", "5"], check=True)
    assert matplotlib.image.imread(out).shape[:2] == (600, 1000)


def test_examples_say_what_is_wrong(tmp_path):
    run = subprocess.run([sys.executable, EXAMPLES / "write_wav.py", tmp_path / "none.fc",
                          tmp_path / "out.wav"], capture_output=True, text=True)
    assert run.returncode == 1 and "none.fc: " in run.stderr
    assert not (tmp_path / "out.wav").exists()
