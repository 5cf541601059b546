"""Errors: bad files raise FcreplayError with the library's status and
message, bad arguments ValueError or TypeError saying what is allowed; a
failed call leaves the player as it was."""

from __future__ import annotations

import numpy as np
import pytest

import fcreplay

from conftest import SONGS


@pytest.mark.parametrize(
    "make, code, text",
    [
        (lambda d, tmp: tmp / "missing.fc", -1, r"missing\.fc: \S"),
        (lambda d, tmp: tmp, -1, "directory"),
        (lambda d, tmp: b"", -3, "module"),
        (lambda d, tmp: b"RIFF" + bytes(100), -3, "module"),
        (lambda d, tmp: d[:4] + bytes(300), -8, ""),
        (lambda d, tmp: d + bytes(fcreplay.MAX_MODULE_BYTES), -4, ""),
    ],
    ids=["missing", "directory", "empty", "other-file", "nothing-to-play", "too-large"],
)
def test_bad_modules_raise_the_library_error(tmp_path, song_bytes, make, code, text):
    with pytest.raises(fcreplay.FcreplayError, match=text) as raised:
        fcreplay.Player(make(song_bytes["fc14"], tmp_path))
    error = raised.value
    assert error.code == code and error.status == fcreplay._errors.STATUS_NAMES[code]
    assert str(error) and error.message == str(error)


def test_file_errors_name_the_file(tmp_path):
    with pytest.raises(fcreplay.FcreplayError) as raised:
        fcreplay.render(tmp_path / "gone.smod")
    assert raised.value.filename == str(tmp_path / "gone.smod")
    assert str(raised.value).startswith(str(tmp_path / "gone.smod") + ": ")


@pytest.mark.parametrize(
    "settings, error, text",
    [
        ({"sample_rate": 7999}, ValueError, "sample_rate must be 8000 to 192000, not 7999"),
        ({"sample_rate": 192001}, ValueError, "sample_rate must be 8000 to 192000"),
        ({"sample_rate": 44100.0}, TypeError, "sample_rate must be an int"),
        ({"model": "a600"}, ValueError, "model must be one of exact, a500, a1200, not 'a600'"),
        ({"led": "yes"}, TypeError, "led must be True or False"),
        ({"stereo": 101}, ValueError, "stereo must be 0 to 100, not 101"),
        ({"volume": -1}, ValueError, "volume must be 0 or more, not -1"),
        ({"volume": 401}, ValueError, "volume must be 0 to 400, not 401"),
        ({"repeat_count": -2}, ValueError, "repeat_count must be -1"),
        ({"speed": 2}, TypeError, "speed"),
    ],
)
def test_bad_settings_say_what_is_allowed(settings, error, text):
    with pytest.raises(error, match=text):
        fcreplay.Player(SONGS["fc14"], **settings)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda p: p.render(-1), ValueError, "frames must be 0 or more, not -1"),
        (lambda p: p.render(1.5), TypeError, "frames must be an int"),
        (lambda p: p.render(10, np.float64), TypeError, "numpy.int16 or numpy.float32"),
        (lambda p: p.stems(10, "int32"), TypeError, "numpy.int16 or numpy.float32"),
        (lambda p: p.render_all(0), ValueError, "passes must be 1 or more"),
        (lambda p: p.seek(-1), ValueError, "seconds must be 0 or more"),
        (lambda p: p.seek(float("nan")), ValueError, "seconds must be 0 or more"),
        (lambda p: p.seek(100_000), ValueError, "at most 86400"),
        (lambda p: p.seek_step(99), fcreplay.FcreplayError, "step 99"),
        (lambda p: p.restart(99), fcreplay.FcreplayError, "step 99"),
        (lambda p: p.seek_frame(-5), ValueError, "frame must be 0 or more"),
        (lambda p: setattr(p, "solo", 4), ValueError, "solo must be 0 to 3, not 4"),
        (lambda p: setattr(p, "mute", (True, False)), ValueError, "four flags"),
        (lambda p: setattr(p, "model", None), ValueError, "model must be one of"),
        (lambda p: p.blocks(0).__next__(), ValueError, "frames must be 1 or more"),
    ],
)
def test_bad_arguments_leave_the_player_as_it_was(call, error, text):
    with fcreplay.Player(SONGS["smod"]) as player:
        player.render(1000)
        with pytest.raises(error, match=text):
            call(player)
        assert player.position.frames == 1000 and player.mute == (False,) * 4
        assert player.model == "exact"


def test_source_of_another_type():
    with pytest.raises(TypeError, match="a path .* or the module's bytes, not int"):
        fcreplay.Player(3)  # type: ignore[arg-type]


def test_a_closed_player_says_so():
    player = fcreplay.Player(SONGS["smod"])
    player.close()
    player.close()
    assert player.closed and "closed" in repr(player)
    for call in (lambda: player.render(10), lambda: player.position, lambda: player.seek(1),
                 lambda: setattr(player, "volume", 50)):
        with pytest.raises(ValueError, match="the player is closed"):
            call()
