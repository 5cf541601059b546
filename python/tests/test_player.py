"""Stems, seeks, settings and what a player reports."""

from __future__ import annotations

import numpy as np
import pytest

import fcreplay

from conftest import SONGS


@pytest.mark.parametrize("model", fcreplay.MODELS)
@pytest.mark.parametrize("song", sorted(SONGS))
def test_stems_add_up_to_the_mix(song, model):
    frames = 200_000
    with fcreplay.Player(SONGS[song], model=model, sample_rate=48000) as player:
        mix, stems = player.stems(frames, mix=True)
        fmix, fstems = player.stems(frames, np.float32, mix=True)
    plain = fcreplay.Player(SONGS[song], model=model, sample_rate=48000).render(2 * frames)
    assert stems.shape == (4, frames, 2) and stems.dtype == np.int16
    assert np.array_equal(mix, plain[:frames])
    # The float mix carries on the song: in the exact model the 16-bit render
    # / 32768; in the band-limited ones the analogue output that the 16-bit
    # render rounds half up (its float32 may fall on the other side of a half).
    rounded = np.floor(fmix.astype(np.float64) * 32768 + 0.5) - plain[frames:]
    if model == "exact":
        assert not rounded.any()
    else:
        assert np.abs(rounded).max() <= 1 and np.count_nonzero(rounded) < frames // 1000
    assert np.all(np.abs(mix) < 32767), "the test needs a mix that does not clip"
    assert np.array_equal(stems.astype(np.int32).sum(axis=0), mix)
    for j in range(4):
        assert stems[j].any(), f"channel {j + 1} silent"
    if model == "exact":
        assert np.array_equal(fstems.sum(axis=0), fmix)
    else:
        assert np.allclose(fstems.sum(axis=0), fmix, rtol=0, atol=1e-5)


def test_stems_alone_and_at_the_end():
    with fcreplay.Player(SONGS["smod"]) as player:
        end = player.duration.frames
        player.seek_frame(end - 100)
        stems = player.stems(4096)
        assert stems.shape == (4, 100, 2)
        assert player.stems(4096).shape == (4, 0, 2)


@pytest.mark.parametrize("model", fcreplay.MODELS)
def test_seeks_land_where_a_render_from_the_start_is(model):
    rate = 48000
    whole = fcreplay.render(SONGS["fc14"], model=model, sample_rate=rate)
    with fcreplay.Player(SONGS["fc14"], model=model, sample_rate=rate) as player:
        player.render(100_000)
        for seconds in (30.0, 2.5, 61.25, 0.0):
            player.seek(seconds)
            start = round(seconds * rate)
            assert player.position.frames == start
            assert np.array_equal(player.render(20_000), whole[start:start + 20_000]), seconds
        player.seek_step(5)
        position = player.position
        assert position.track_step == 5 and position.seconds == position.frames / rate
        assert np.array_equal(player.render(10_000), whole[position.frames:][:10_000])
        player.seek(3000)  # past the end of the one pass
        assert player.ended and len(player.render(100)) == 0


def test_restart_and_render_all_start_again():
    with fcreplay.Player(SONGS["smod"], repeat_count=-1) as player:
        first = player.render(50_000)
        player.render(10_000)
        player.restart()
        assert np.array_equal(player.render(50_000), first)
        whole = player.render_all()
        assert np.array_equal(whole[:50_000], first)
        assert len(whole) == player.duration.frames and player.repeat_count == -1


@pytest.mark.parametrize("channel", range(4))
def test_solo_and_mute_play_one_channel(channel):
    with fcreplay.Player(SONGS["fc14"]) as player:
        stems = player.stems(30_000)
    with fcreplay.Player(SONGS["fc14"]) as player:
        player.solo = channel
        assert player.solo == channel
        assert player.mute == tuple(j != channel for j in range(4))
        assert np.array_equal(player.render(30_000), stems[channel])
        player.mute = (False,) * 4
        assert player.solo is None
        player.solo = None
        assert player.mute == (False,) * 4


def test_settings_round_trip():
    with fcreplay.Player(SONGS["fc14"], sample_rate=22050, model="a500", led=True, stereo=50,
                         volume=200, repeat_count=2) as p:
        assert (p.sample_rate, p.model, p.led, p.stereo, p.volume, p.repeat_count) == (
            22050, "a500", True, 50, 200, 2)
        p.model, p.led, p.stereo = "a1200", False, 0
        block = p.render(1000)
        assert np.array_equal(block[:, 0], block[:, 1])  # mono
    assert fcreplay.render(SONGS["smod"], volume=0).any() == False  # noqa: E712


def test_what_the_player_reports(song_bytes):
    with fcreplay.Player(SONGS["smod"]) as player:
        d = player.details
        assert d.variant == "SMOD" and d.file_size == len(song_bytes["smod"])
        assert d.track_steps == player.track_steps > 0 and len(d.samples) == 10
        assert len(d.waveform_lengths) == 80 and player.damage == ()
        length = player.duration
        assert length.ends and length.frames == len(fcreplay.render(SONGS["smod"]))
        assert length.seconds == pytest.approx(length.frames / 44100)
        assert player.length(2).frames > length.frames
        loop = player.loop
        assert loop.ends and loop.intro_frames > 0 and loop.loop_frames > 0
        sounds = player.samples
        assert sounds and all(s.data.dtype == np.int8 for s in sounds)
        for s in sounds:
            if not s.built_in:
                raw = np.frombuffer(song_bytes["smod"], np.int8)
                assert np.array_equal(s.data, raw[s.offset:s.offset + len(s.data)])
        assert any(s.built_in for s in sounds) and all(10 <= s.sound for s in sounds if s.built_in)
        player.render(44100)
        assert player.position.frames == 44100 and player.position.seconds == 1.0
        assert "smod" in repr(player)


def test_a_truncated_module_plays_and_reports_its_damage(song_bytes):
    data = song_bytes["fc14"]
    cut = data[: len(data) - 1000]
    assert fcreplay.probe(cut).confidence == 50
    with fcreplay.Player(cut) as player:
        damage = player.damage
        assert damage and damage[0].bytes_missing > 0 and "past the end" in damage[0].text
        assert len(player.render(10_000)) == 10_000


def test_probe_tells_modules_from_other_files(song_bytes):
    data = song_bytes["fc14"]
    assert fcreplay.probe(data) == fcreplay.Probe("FC14", 100)
    assert fcreplay.probe(song_bytes["smod"]).variant == "SMOD"
    assert fcreplay.probe(data[:2], file_size=0).confidence == 0
    assert fcreplay.probe(data[:8], file_size=len(data)).confidence == 10
    assert fcreplay.probe(data[:4000], file_size=0).confidence == 50
    assert not fcreplay.probe(b"RIFF....WAVEfmt ")
    with pytest.raises(TypeError):
        fcreplay.probe("dawnpatrol.fc")  # type: ignore[arg-type]
