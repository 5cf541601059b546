"""Players in different threads render side by side, with the interpreter
lock released, the same as one alone; two threads sharing a player take
turns."""

from __future__ import annotations

import sys
import threading

import numpy as np

import fcreplay

from conftest import SONGS


def test_players_side_by_side_equal_one_alone():
    settings = [("fc14", "a500"), ("smod", "a1200"), ("fc14", "exact"), ("smod", "a500")]
    alone = [fcreplay.render(SONGS[s], model=m, dtype=np.float32) for s, m in settings]
    results: list = [None] * len(settings)
    start = threading.Barrier(len(settings))

    def play(i: int) -> None:
        song, model = settings[i]
        with fcreplay.Player(SONGS[song], model=model) as player:
            start.wait()
            results[i] = np.concatenate(list(player.blocks(4096, np.float32)))

    threads = [threading.Thread(target=play, args=(i,)) for i in range(len(settings))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, expected in enumerate(alone):
        assert np.array_equal(results[i], expected), settings[i]


def test_a_render_lets_the_interpreter_run():
    # With a switch interval far beyond the test's length the interpreter
    # lock changes hands only when it is let go. The other thread marks its
    # renders, holding the lock, and renders until this one gets in: this
    # thread sees a render under way only if a render lets the lock go (if
    # none did, it would get in only once the other thread has ended).
    player = fcreplay.Player(SONGS["fc14"], model="a1200", repeat_count=-1)
    started, stop = threading.Event(), threading.Event()
    inside = False

    def render() -> None:
        nonlocal inside
        started.set()
        for _ in range(200):
            if stop.is_set():
                return
            inside = True
            player.render(44100 * 60)
            inside = False

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=render)
        thread.start()
        started.wait()
        seen_rendering = inside
        stop.set()
        thread.join()
    finally:
        sys.setswitchinterval(interval)
        player.close()
    assert seen_rendering


def test_threads_sharing_a_player_take_turns():
    whole = fcreplay.render(SONGS["smod"])
    player = fcreplay.Player(SONGS["smod"])
    pieces: list = []
    lock = threading.Lock()

    def play() -> None:
        while True:
            block = player.render(1000)
            with lock:
                pieces.append(block)
            if len(block) == 0:
                return

    threads = [threading.Thread(target=play) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    player.close()
    assert sum(len(p) for p in pieces) == len(whole)
