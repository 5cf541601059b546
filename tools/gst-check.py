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

Seek kinds: plays MODULE through decodebin (--via decodebin) or through
`filesrc ! fcreplaydec` (--via element) to an appsink and runs a table of
seek sequences, each step acting on what the pipeline reports (the seek's
answer, the samples, end-of-stream and segment-done on the bus); the sound
after each seek must be the slice of FULL.raw (the program's render of one
pass, 16-bit stereo at 44100 Hz) that the seek names, and a refused seek must
leave the sound and the end of the stream as they were. Prints one line per
case; exits 1 when one fails:

  gst-check.py MODULE FULL.raw --seek-kinds --via decodebin|element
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
        names = [Gst.MessageType.get_name(k) for k in (Gst.MessageType.ASYNC_DONE,
                 Gst.MessageType.EOS, Gst.MessageType.SEGMENT_DONE) if kinds & k]
        raise Fault(f"no {' or '.join(names)} message within the timeout")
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


FRAME_BYTES = 4
RATE = 44100


class Player:
    """One pipeline to an appsink, driven one step at a time. The appsink
    holds two buffers at most, so that the stream runs only as far ahead of
    the test as a player's sink lets it."""

    def __init__(self, module, via):
        caps = "audio/x-raw,format=S16LE,rate=44100,channels=2"
        middle = "decodebin ! audioconvert" if via == "decodebin" else "fcreplaydec"
        self.pipeline = Gst.parse_launch(
            f"filesrc name=src ! {middle} ! {caps} ! appsink name=sink sync=false max-buffers=2")
        self.pipeline.get_by_name("src").set_property("location", module)
        self.sink = self.pipeline.get_by_name("sink")
        self.bus = self.pipeline.get_bus()
        self.kept = []  # messages popped while waiting for others

    def gather(self):
        while (message := self.bus.pop()) is not None:
            if message.type == Gst.MessageType.ERROR:
                raise Fault(f"error on the bus: {message.parse_error()[0].message}")
            self.kept.append(message)

    def wait(self, kind):
        """The next message of `kind` (on the bus now, or the first to come)."""
        deadline = Gst.util_get_timestamp() + TIMEOUT_NS
        while True:
            self.gather()
            for i, message in enumerate(self.kept):
                if message.type == kind:
                    del self.kept[: i + 1]
                    return message
            left = deadline - Gst.util_get_timestamp()
            message = self.bus.timed_pop(max(left, 0)) if left > 0 else None
            if message is None:
                raise Fault(f"no {Gst.MessageType.get_name(kind)} message within the timeout")
            if message.type == Gst.MessageType.ERROR:
                raise Fault(f"error on the bus: {message.parse_error()[0].message}")
            self.kept.append(message)

    def start(self):
        self.pipeline.set_state(Gst.State.PLAYING)
        self.wait(Gst.MessageType.ASYNC_DONE)
        self.settled()

    def settled(self):
        """Waits until the pipeline has finished its way to PLAYING (a bin
        takes its last step after the async-done)."""
        result, state, pending = self.pipeline.get_state(TIMEOUT_NS)
        if result != Gst.StateChangeReturn.SUCCESS or state != Gst.State.PLAYING:
            raise Fault(f"the pipeline is {state.value_nick}, not playing")

    def stop(self):
        self.pipeline.set_state(Gst.State.NULL)

    def seek(self, start, stop=None, flush=True, segment=False, start_type=Gst.SeekType.SET,
             stop_type=None):
        """Seconds (None: -1); the stop's type is NONE when neither is given."""
        self.gather()
        self.kept.clear()
        flags = Gst.SeekFlags.ACCURATE
        if flush:
            flags |= Gst.SeekFlags.FLUSH
        if segment:
            flags |= Gst.SeekFlags.SEGMENT
        if stop_type is None:
            stop_type = Gst.SeekType.NONE if stop is None else Gst.SeekType.SET
        ns = lambda t: -1 if t is None else round(t * Gst.SECOND)  # noqa: E731
        ok = self.pipeline.seek(1.0, Gst.Format.TIME, flags, start_type, ns(start),
                                stop_type, ns(stop))
        if ok and flush:
            # The sink prerolls again; the pipeline then returns to PLAYING.
            self.wait(Gst.MessageType.ASYNC_DONE)
            self.settled()
        return ok

    def pull(self, count=None):
        """The sound up to the end of the stream (or `count` buffers)."""
        data = bytearray()
        deadline = Gst.util_get_timestamp() + TIMEOUT_NS
        pulled = 0
        while count is None or pulled < count:
            sample = self.sink.try_pull_sample(Gst.SECOND // 10)
            if sample is not None:
                buffer = sample.get_buffer()
                ok, info = buffer.map(Gst.MapFlags.READ)
                data += bytes(info.data)
                buffer.unmap(info)
                pulled += 1
            elif self.sink.is_eos():
                break
            self.gather()
            if Gst.util_get_timestamp() > deadline:
                raise Fault("the stream did not end within the timeout")
        return bytes(data)

    def ended(self):
        """The end-of-stream message on the bus (after the sound was pulled)."""
        self.wait(Gst.MessageType.EOS)

    def position(self):
        ok, position = self.pipeline.query_position(Gst.Format.TIME)
        return position if ok else None


def frames(seconds):
    return -(-round(seconds * Gst.SECOND) * RATE // Gst.SECOND)


def part(full, start=0.0, stop=None):
    """The render from song time `start` to `stop` (seconds; None: the end)."""
    return full[frames(start) * FRAME_BYTES:None if stop is None else frames(stop) * FRAME_BYTES]


def seek_kinds(module, via, full, song_end):
    """Yields (case, fault or None) for the table of seek sequences."""

    def expect(what, got, want):
        if got != want:
            raise Fault(f"{what}: {len(got) // FRAME_BYTES} frames, not the "
                        f"{len(want) // FRAME_BYTES} of the render")

    def accepted(ok, what):
        if not ok:
            raise Fault(f"{what} was refused")

    def refused(ok, what):
        if ok:
            raise Fault(f"{what} was accepted")

    def to_time():
        accepted(player.seek(30), "the seek to 30 s")
        expect("from 30 s", player.pull(), part(full, 30))
        player.ended()

    def end_relative():
        accepted(player.seek(-10, start_type=Gst.SeekType.END), "the seek to 10 s before the end")
        expect("the last 10 s", player.pull(), part(full, song_end - 10))
        player.ended()

    def past_end():
        accepted(player.seek(3600), "the seek past the end")
        expect("past the end", player.pull(), b"")
        player.ended()
        if player.position() != round(song_end * Gst.SECOND):
            raise Fault(f"position {player.position()} after the end, not the song's end")

    def segment_loop():
        accepted(player.seek(10, 11, segment=True), "the segment seek 10-11 s")
        got = player.pull(count=len(part(full, 10, 11)) // (2048 * FRAME_BYTES) + 1)
        player.wait(Gst.MessageType.SEGMENT_DONE)
        accepted(player.seek(20, 21, flush=False), "the looping seek 20-21 s")
        got += player.pull()
        expect("segment 10-11 s, then 20-21 s", got, part(full, 10, 11) + part(full, 20, 21))
        player.ended()

    def reproducer():
        # A stop that later seeks keep (GST_SEEK_TYPE_NONE): a start past it
        # ends at once, and the stream still answers seeks afterwards.
        accepted(player.seek(10, 12), "the seek 10-12 s")
        expect("10-12 s", player.pull(), part(full, 10, 12))
        player.ended()
        accepted(player.seek(30), "the seek to 30 s past the kept stop (clamped to it)")
        expect("past the kept stop", player.pull(), b"")
        player.ended()
        accepted(player.seek(5), "the seek to 5 s with the stop kept")
        expect("5-12 s", player.pull(), part(full, 5, 12))
        player.ended()
        accepted(player.seek(60, None, stop_type=Gst.SeekType.SET), "the seek to 60 s, no stop")
        expect("from 60 s", player.pull(), part(full, 60))
        player.ended()

    def refused_playing(flush):
        def run():
            got = player.pull(count=3)
            refused(player.seek(10, 5, flush=flush), "the seek from 10 s to 5 s")
            expect("the whole song around a refused seek", got + player.pull(), full)
            player.ended()
            accepted(player.seek(40), "a later seek to 40 s")
            expect("from 40 s", player.pull(), part(full, 40))
            player.ended()
        return run

    def refused_ended():
        accepted(player.seek(song_end - 1), "the seek to the last second")
        expect("the last second", player.pull(), part(full, song_end - 1))
        player.ended()
        refused(player.seek(10, 5), "the seek from 10 s to 5 s after the end")
        accepted(player.seek(20, 21), "a later seek 20-21 s")
        expect("20-21 s", player.pull(), part(full, 20, 21))
        player.ended()

    cases = [
        ("a flushing seek to 30 s", to_time),
        ("a seek to 10 s before the end (GST_SEEK_TYPE_END)", end_relative),
        ("a seek past the end ends the stream at the song's end", past_end),
        ("a segment seek, then a non-flushing seek at its segment-done", segment_loop),
        ("seek 10-12 s, the end, then 30 s with the stop kept, 5 s, 60 s", reproducer),
        ("a flushing seek 10 s to 5 s while playing is refused", refused_playing(True)),
        ("a non-flushing seek 10 s to 5 s while playing is refused", refused_playing(False)),
        ("a seek 10 s to 5 s after the end is refused", refused_ended),
    ]
    for name, run in cases:
        player = Player(module, via)
        try:
            player.start()
            run()
            yield name, None
        except Fault as fault:
            yield name, fault
        finally:
            player.stop()


def run_seek_kinds(args):
    full = open(args.out, "rb").read()
    song_end = len(full) // FRAME_BYTES / RATE
    failed = 0
    for name, fault in seek_kinds(args.module, args.via, full, song_end):
        print(f"{'FAIL' if fault else 'ok  '} {args.via}: {name}{f': {fault}' if fault else ''}")
        failed += fault is not None
    if failed:
        raise Fault(f"{failed} seek cases failed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("out", nargs="?")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--time", type=float)
    what.add_argument("--step", type=int)
    what.add_argument("--segment-loop", action="store_true")
    what.add_argument("--messages", action="store_true")
    what.add_argument("--seek-kinds", action="store_true")
    parser.add_argument("--via", choices=["decodebin", "element"], default="decodebin")
    parser.add_argument("--library")
    parser.add_argument("--strict", action="store_true")
    args = parser.parse_args()
    if not args.messages and not args.out:
        parser.error("OUT.raw (FULL.raw for --seek-kinds) is needed for a seek")
    Gst.init(None)
    try:
        if args.messages:
            messages(args)
        elif args.seek_kinds:
            run_seek_kinds(args)
        else:
            run(args)
    except Fault as fault:
        print(f"gst-check: {args.module}: {fault}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
