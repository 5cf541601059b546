#!/usr/bin/env python3
"""Asks VLC (libvlc, through ctypes) what it makes of a file, for
tools/plugins-test.sh: parses FILE as VLC's playlist does (preparsing with
the demuxers, ours among them) and prints one line per item:

  duration_ms=N     the length VLC reports, in milliseconds
  title=TEXT        the title it shows
  description=TEXT  the description (the variant and the track steps)
  status=S          the parse status (done, failed, timeout)

Exits 1 when the parse does not finish. Run as a user other than root (VLC
refuses root), with VLC_PLUGIN_PATH naming the plug-in's folder.

  vlc-check.py FILE
"""
import ctypes
import sys
import time

META_TITLE, META_DESCRIPTION = 0, 6
PARSE_LOCAL = 0
STATUS = {1: "skipped", 2: "failed", 3: "timeout", 4: "done"}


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

    args = (ctypes.c_char_p * 2)(b"--no-video", b"--quiet")
    vlc = lib.libvlc_new(2, args)
    if not vlc:
        print("libvlc_new failed", file=sys.stderr)
        return 1
    media = lib.libvlc_media_new_path(vlc, sys.argv[1].encode())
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
