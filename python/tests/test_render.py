"""Renders against the fcreplay program's, bit for bit, in every model at
44100 and 48000 Hz; the one-line render; sources; rendering into arrays."""

from __future__ import annotations

import pathlib

import numpy as np
import pytest
import soundfile

import fcreplay

from conftest import SONGS

RATES = (44100, 48000)


@pytest.mark.parametrize("model", fcreplay.MODELS)
@pytest.mark.parametrize("rate", RATES)
@pytest.mark.parametrize("song", sorted(SONGS))
def test_int16_equals_program(program_pcm, song, rate, model):
    expected = program_pcm(SONGS[song], "-r", str(rate), "--model", model)
    got = fcreplay.render(SONGS[song], sample_rate=rate, model=model)
    assert got.dtype == np.int16 and got.shape == expected.shape
    assert np.array_equal(got, expected)


@pytest.mark.parametrize("model", fcreplay.MODELS)
@pytest.mark.parametrize("rate", RATES)
@pytest.mark.parametrize("song", sorted(SONGS))
def test_float32_equals_program(program, tmp_path, song, rate, model):
    import subprocess

    wav = tmp_path / "song.wav"
    subprocess.run(
        [program, "-q", "-o", str(wav), "--bits", "32f", "-r", str(rate), "--model", model,
         str(SONGS[song])],
        check=True,
    )
    expected, wav_rate = soundfile.read(wav, dtype="float32")
    assert wav_rate == rate
    got = fcreplay.render(SONGS[song], sample_rate=rate, model=model, dtype=np.float32)
    assert got.dtype == np.float32 and got.shape == expected.shape
    # Bit for bit, not within a tolerance.
    assert np.array_equal(got.view(np.int32), expected.view(np.int32))


def test_one_line_render_of_the_readme():
    audio = fcreplay.render(str(SONGS["fc14"]))
    assert (audio.shape, audio.dtype) == ((3137274, 2), np.int16)


@pytest.mark.parametrize("passes", [2, 3])
def test_passes_equal_program_loops(program_pcm, passes):
    expected = program_pcm(SONGS["smod"], "-l", str(passes), "--model", "a1200")
    assert np.array_equal(
        fcreplay.render(SONGS["smod"], passes=passes, model="a1200"), expected
    )


def test_blocks_render_the_same_song(song_bytes):
    whole = fcreplay.render(song_bytes["fc14"], model="a500", dtype=np.float32)
    with fcreplay.Player(song_bytes["fc14"], model="a500") as player:
        blocks = list(player.blocks(4096, np.float32))
        assert player.ended and len(player.render(10)) == 0
    assert all(len(b) == 4096 for b in blocks[:-1]) and 0 < len(blocks[-1]) <= 4096
    assert np.array_equal(np.concatenate(blocks), whole)


def test_every_source_kind_plays_the_same(song_bytes):
    path = SONGS["smod"]
    data = song_bytes["smod"]
    first = None
    for source in (str(path), path, pathlib.PurePath(path), data, bytearray(data),
                   memoryview(data)):
        with fcreplay.Player(source) as player:
            block = player.render(20000)
        if first is None:
            first = block
        assert np.array_equal(block, first), type(source)


def test_render_into_fills_the_callers_array():
    with fcreplay.Player(SONGS["fc14"]) as a, fcreplay.Player(SONGS["fc14"]) as b:
        out = np.full((5000, 2), 7, np.int16)
        assert a.render_into(out) == 5000
        assert np.array_equal(out, b.render(5000))
        floats = np.zeros((3000, 2), np.float32)
        assert a.render_into(floats[:1000]) == 1000  # a view of the first rows
        assert np.array_equal(floats[:1000] * 32768, b.render(1000).astype(np.float32))
        assert not floats[1000:].any()


@pytest.mark.parametrize(
    "out, error, text",
    [
        (np.zeros((10, 2), np.float64), TypeError, "int16 or float32"),
        (np.zeros((10, 2), ">i2"), TypeError, "byte order"),
        (np.zeros((10, 3), np.int16), ValueError, "shape"),
        (np.zeros(20, np.int16), ValueError, "shape"),
        (np.zeros((10, 4), np.int16)[:, ::2], ValueError, "C-contiguous"),
        (np.zeros((10, 2), np.int16).T.copy().T, ValueError, "C-contiguous"),
        (np.frombuffer(bytes(40), np.int16).reshape(10, 2), ValueError, "writable"),
        ([[0, 0]], TypeError, ""),
    ],
)
def test_render_into_refuses_other_arrays(out, error, text):
    with fcreplay.Player(SONGS["fc14"]) as player:
        with pytest.raises(error, match=text):
            player.render_into(out)
        assert player.position.frames == 0


def test_ecosystem_takes_the_arrays(tmp_path):
    import scipy.signal

    audio = fcreplay.render(SONGS["smod"], dtype=np.float32, sample_rate=48000)
    assert audio.min() >= -1 and audio.max() < 1
    soundfile.write(tmp_path / "song.wav", audio, 48000, subtype="FLOAT")
    back, rate = soundfile.read(tmp_path / "song.wav", dtype="float32")
    assert rate == 48000 and np.array_equal(back, audio)
    freqs, power = scipy.signal.welch(audio[:, 0], fs=48000, nperseg=4096)
    assert freqs[np.argmax(power)] < 4000
