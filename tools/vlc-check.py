#!/usr/bin/env python3
"""Asks VLC (libvlc, through ctypes) what it makes of a file, for
tools/plugins-test.sh: parses FILE as VLC's playlist does (preparsing with
the demuxers, ours among them) and prints one line per item:

  duration_ms=N     the length VLC reports, in milliseconds
  title=TEXT        the title it shows
  description=TEXT  the description (the variant and the track steps)
  status=S          the parse status (done, failed, timeout)

With --chapters, plays FILE instead (VLC's options after it, e.g.
--fcreplay-repeat 2 -A dummy) and, once VLC plays it, prints

  chapters=N        the chapters VLC lists (-1: none)
  chapter=K         the chapter playing after a jump to the last one
  time_ms=T         the time VLC gives once it plays from there (a
                    chapter after 10 s)

Exits 1 when the parse does not finish or VLC does not play the file. Run as
a user other than root (VLC refuses root), with VLC_PLUGIN_PATH naming the
plug-in's folder.

  vlc-check.py FILE
  vlc-check.py FILE --chapters [VLC OPTION...]
"""
import ctypes
import sys
import time

META_TITLE, META_DESCRIPTION = 0, 6
PARSE_LOCAL = 0
STATUS = {1: "skipped", 2: "failed", 3: "timeout", 4: "done"}


def wait_until(what, test, seconds=60):
    """Polls VLC's answer (a state VLC reports) until `test` holds."""
    deadline = time.monotonic() + seconds
    while not test():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.02)


def chapters(lib, media):
    lib.libvlc_media_player_new_from_media.restype = ctypes.c_void_p
    lib.libvlc_media_player_new_from_media.argtypes = [ctypes.c_void_p]
    for name in ("play", "stop", "release", "get_state", "get_chapter_count", "get_chapter"):
        getattr(lib, f"libvlc_media_player_{name}").argtypes = [ctypes.c_void_p]
    lib.libvlc_media_player_set_chapter.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.libvlc_media_player_get_time.restype = ctypes.c_int64
    lib.libvlc_media_player_get_time.argtypes = [ctypes.c_void_p]
    player = lib.libvlc_media_player_new_from_media(media)
    playing = 3
    try:
        lib.libvlc_media_player_play(player)
        wait_until("playing", lambda: lib.libvlc_media_player_get_state(player) == playing)
        wait_until("the chapters", lambda: lib.libvlc_media_player_get_chapter_count(player) >= 0,
                   seconds=5)
        count = lib.libvlc_media_player_get_chapter_count(player)
        print(f"chapters={count}")
        if count > 1:
            lib.libvlc_media_player_set_chapter(player, count - 1)
            wait_until("the jump", lambda: lib.libvlc_media_player_get_chapter(player) == count - 1)
            print(f"chapter={lib.libvlc_media_player_get_chapter(player)}")
            # The jump is carried out after VLC answers; the time shows it:
            # beyond 10 s within 5 s, which playing on from the start (at
            # most in real time) cannot reach.
            wait_until("a time beyond 10 s after the jump",
                       lambda: lib.libvlc_media_player_get_time(player) > 10000, seconds=5)
            print(f"time_ms={lib.libvlc_media_player_get_time(player)}")
        return 0
    except TimeoutError as what:
        print(f"VLC did not report {what}", file=sys.stderr)
        return 1
    finally:
        lib.libvlc_media_player_stop(player)
        lib.libvlc_media_player_release(player)


def main():
    lib = ctypes.CDLL("libvlc.so.5")
    lib.libvlc_new.restype = ctypes.c_void_p
    lib.libvlc_new.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]
    lib.libvlc_media_new_path.restype = ctypes.c_void_p
    lib.libvlc_media_new_path.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.libvlc_media_parse_with_options.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    lib.libvlc_media_get_parsed_status.argtypes = [ctypes.c_void_p]
    lib.libvlc_media_get_duration.restype = ctypes.c_int64
    lib.libvlc_media_get_duration.argtypes = [ctypes.c_void_p]
    lib.libvlc_media_get_meta.restype = ctypes.c_void_p
    lib.libvlc_media_get_meta.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.libvlc_free.argtypes = [ctypes.c_void_p]

    options = [b"--no-video", b"--quiet"] + [a.encode() for a in sys.argv[3:]]
    args = (ctypes.c_char_p * len(options))(*options)
    vlc = lib.libvlc_new(len(options), args)
    if not vlc:
        print("libvlc_new failed", file=sys.stderr)
        return 1
    media = lib.libvlc_media_new_path(vlc, sys.argv[1].encode())
    if sys.argv[2:3] == ["--chapters"]:
        return chapters(lib, media)
    if lib.libvlc_media_parse_with_options(media, PARSE_LOCAL, 60000) != 0:
        print("the parse did not start", file=sys.stderr)
        return 1
    # The parse ends with a status (done, failed or VLC's own timeout);
    # polled, as the status is what the parse reports.
    while (status := lib.libvlc_media_get_parsed_status(media)) == 0:
        time.sleep(0.05)
    print(f"status={STATUS.get(status, status)}")
    print(f"duration_ms={lib.libvlc_media_get_duration(media)}")
    for name, meta in (("title", META_TITLE), ("description", META_DESCRIPTION)):
        text = lib.libvlc_media_get_meta(media, meta)
        print(f"{name}={ctypes.string_at(text).decode() if text else ''}")
        if text:
            lib.libvlc_free(text)
    return 0 if status == 4 else 1


if __name__ == "__main__":
    sys.exit(main())
