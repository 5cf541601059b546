#!/usr/bin/env python3
"""Checks of the GStreamer element for tools/plugins-test.sh.

Seeks: plays a module through decodebin (and so fcreplaydec) after a seek and
writes what comes out, as raw signed 16-bit stereo at 44100 Hz, for the test
to compare with the program's render:

  gst-check.py MODULE OUT.raw --time SECONDS   a flushing, accurate seek
  gst-check.py MODULE OUT.raw --step STEP --library LIBFCREPLAY.so
        a seek to the time at which the song first reaches track step STEP,
        as the library reports it (fcreplay_seek_step, through ctypes)
  gst-check.py MODULE OUT.raw --segment-loop
        a segment seek to 0, and at its segment-done a second, plain
        non-flushing seek to 0: two passes back to back, without a gap

These exit 1, naming the fault, on an error message on the bus, a refused
seek, a stream that does not end with end-of-stream within the timeout, or
(for --segment-loop) no segment-done message.

Messages: plays FILE through `filesrc ! fcreplaydec ! fakesink` and prints
the bus's warnings and errors and whether the stream ended, one per line
("warning: TEXT", "error: TEXT", "eos"); exits 1 on a timeout:

  gst-check.py FILE --messages [--strict]
"""
import argparse
import ctypes
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402

TIMEOUT_NS = 60 * Gst.SECOND


class Fault(Exception):
    pass


class FcreplayPosition(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_uint64), ("ticks", ctypes.c_uint32),
                ("passes", ctypes.c_uint32), ("track_step", ctypes.c_uint32),
                ("row", ctypes.c_int32), ("speed", ctypes.c_uint32)]


def step_time_ns(library, module, step):
    """Song time (ns, the frame's own timestamp) at which the song first reaches `step`."""
    lib = ctypes.CDLL(library)
    lib.fcreplay_create_from_file.restype = ctypes.c_void_p
    lib.fcreplay_create_from_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    lib.fcreplay_seek_step.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    lib.fcreplay_get_position.argtypes = [ctypes.c_void_p, ctypes.POINTER(FcreplayPosition)]
    lib.fcreplay_destroy.argtypes = [ctypes.c_void_p]
    player = lib.fcreplay_create_from_file(module.encode(), None)
    if not player:
        raise Fault(f"the library cannot load {module}")
    try:
        if lib.fcreplay_seek_step(player, step) != 0:
            raise Fault(f"the song never reaches track step {step}")
        position = FcreplayPosition()
        lib.fcreplay_get_position(player, ctypes.byref(position))
        return position.frames * Gst.SECOND // 44100, position.frames
    finally:
        lib.fcreplay_destroy(player)


def wait_for(bus, kinds):
    message = bus.timed_pop_filtered(TIMEOUT_NS, kinds | Gst.MessageType.ERROR)
    if message is None:
        raise Fault("timed out")
    if message.type == Gst.MessageType.ERROR:
        error, debug = message.parse_error()
        raise Fault(f"error on the bus: {error.message} ({debug})")
    return message


def run(args):
    pipeline = Gst.parse_launch(
        "filesrc name=src ! decodebin ! audioconvert ! "
        "audio/x-raw,format=S16LE,rate=44100,channels=2 ! appsink name=sink sync=false")
    pipeline.get_by_name("src").set_property("location", args.module)
    sink = pipeline.get_by_name("sink")
    bus = pipeline.get_bus()
    out = open(args.out, "wb")
    try:
        pipeline.set_state(Gst.State.PAUSED)
        wait_for(bus, Gst.MessageType.ASYNC_DONE)

        flags = Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE
        if args.segment_loop:
            target = 0
            flags |= Gst.SeekFlags.SEGMENT
        elif args.step is not None:
            target, frames = step_time_ns(args.library, args.module, args.step)
            print(f"track step {args.step}: frame {frames}, {target} ns")
        else:
            target = round(args.time * Gst.SECOND)
        if not pipeline.seek(1.0, Gst.Format.TIME, flags, Gst.SeekType.SET, target,
                             Gst.SeekType.NONE, -1):
            raise Fault("the seek was refused")
        wait_for(bus, Gst.MessageType.ASYNC_DONE)
        pipeline.set_state(Gst.State.PLAYING)

        segment_done = False
        deadline = Gst.util_get_timestamp() + TIMEOUT_NS
        while True:
            sample = sink.try_pull_sample(Gst.SECOND // 10)
            if sample is not None:
                buffer = sample.get_buffer()
                ok, info = buffer.map(Gst.MapFlags.READ)
                out.write(bytes(info.data))
                buffer.unmap(info)
            message = bus.pop_filtered(Gst.MessageType.ERROR | Gst.MessageType.SEGMENT_DONE)
            if message is not None and message.type == Gst.MessageType.ERROR:
                error, debug = message.parse_error()
                raise Fault(f"error on the bus: {error.message} ({debug})")
            if message is not None and message.type == Gst.MessageType.SEGMENT_DONE:
                if segment_done:
                    raise Fault("a second segment-done after a plain seek")
                segment_done = True
                # The loop's next pass: no flush, so nothing already played is lost.
                if not pipeline.seek(1.0, Gst.Format.TIME, Gst.SeekFlags.ACCURATE,
                                     Gst.SeekType.SET, 0, Gst.SeekType.NONE, -1):
                    raise Fault("the looping seek was refused")
            if sample is None and sink.is_eos():
                break
            if Gst.util_get_timestamp() > deadline:
                raise Fault("no end-of-stream within the timeout")
        if args.segment_loop and not segment_done:
            raise Fault("no segment-done message")
    finally:
        out.close()
        pipeline.set_state(Gst.State.NULL)


def messages(args):
    pipeline = Gst.parse_launch("filesrc name=src ! fcreplaydec name=dec ! fakesink")
    pipeline.get_by_name("src").set_property("location", args.module)
    pipeline.get_by_name("dec").set_property("strict", args.strict)
    bus = pipeline.get_bus()
    try:
        pipeline.set_state(Gst.State.PLAYING)
        kinds = Gst.MessageType.ERROR | Gst.MessageType.WARNING | Gst.MessageType.EOS
        while True:
            message = bus.timed_pop_filtered(TIMEOUT_NS, kinds)
            if message is None:
                raise Fault("neither an error nor the end of the stream within the timeout")
            if message.type == Gst.MessageType.WARNING:
                warning, debug = message.parse_warning()
                print(f"warning: {warning.message} ({debug.splitlines()[-1]})")
            elif message.type == Gst.MessageType.ERROR:
                error, debug = message.parse_error()
                print(f"error: {error.message} ({debug.splitlines()[-1]})")
                return
            else:
                print("eos")
                return
    finally:
        pipeline.set_state(Gst.State.NULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("out", nargs="?")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--time", type=float)
    what.add_argument("--step", type=int)
    what.add_argument("--segment-loop", action="store_true")
    what.add_argument("--messages", action="store_true")
    parser.add_argument("--library")
    parser.add_argument("--strict", action="store_true")
    args = parser.parse_args()
    if not args.messages and not args.out:
        parser.error("OUT.raw is needed for a seek")
    Gst.init(None)
    try:
        if args.messages:
            messages(args)
        else:
            run(args)
    except Fault as fault:
        print(f"gst-check: {args.module}: {fault}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
