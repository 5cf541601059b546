"""No memory kept over 10,000 players created, used and freed: neither by
Python's allocator (tracemalloc) nor by the library (the resident size)."""

from __future__ import annotations

import gc
import tracemalloc

import psutil

import fcreplay

from conftest import SONGS


def cycle(data: bytes, n: int) -> None:
    for i in range(n):
        if i % 2:
            with fcreplay.Player(data, model="a500") as player:
                player.render(64)
                player.details
        else:
            player = fcreplay.Player(SONGS["smod"])
            player.stems(16)
            del player  # freed by the reference count, without close()


def test_ten_thousand_players_leave_nothing_behind(song_bytes):
    data = song_bytes["fc14"]
    process = psutil.Process()
    cycle(data, 500)  # the allocators' pools and the caches settle
    gc.collect()
    rss_before = process.memory_info().rss
    tracemalloc.start()
    traced_before = tracemalloc.get_traced_memory()[0]
    cycle(data, 10_000)
    gc.collect()
    traced_after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    rss_after = process.memory_info().rss
    # A player holds its module's copy and about 490 KiB of checkpoints:
    # one kept per cycle would be gigabytes; one Python object kept per
    # cycle would be hundreds of kilobytes.
    assert traced_after - traced_before < 64 * 1024
    assert rss_after - rss_before < 16 * 1024 * 1024
