// libFuzzer entry for the GStreamer element fcreplaydec, in this process:
// the input is a module file pushed into the element's sink pad in pieces,
// and its last bytes, read backwards, are a program for the stream: the
// output caps (16 bits or floats, the rate), the element's properties, and
// a sequence of plays, seeks (flushing or not, with and without a stop),
// property changes, renegotiations at another rate and queries. A play lets
// the element push a few buffers, then says end of stream from downstream,
// and waits for the element's end event. Checked on every input:
// - the element starts exactly for the files the library probes above 0;
// - every buffer is whole frames of the negotiated format, stamped with its
//   frames and times, and the first after a segment starts where it does;
// - an accepted seek's segment starts at the frame the seek asked for, and
//   the stream ends again after it (a stall of a minute is a finding).
// Seeks the element refuses (a start past the seek's own stop, that stop
// before the song's end) are made too, and the stream must go on as before;
// FCREPLAY_FUZZ_REFUSED_SEEKS=0 in the environment leaves them out.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include "fcreplay/fcreplay.h"
#include "fcreplayDec.h"

namespace {

[[noreturn]] void broken(const char *rule) {
  std::fprintf(stderr, "fcreplaydec: %s\n", rule);
  std::abort();
}

// The program: bytes taken from the end of the input towards its start.
struct Program {
  const uint8_t *data;
  size_t left;
  bool done() const { return left == 0; }
  uint8_t byte() { return left ? data[--left] : 0; }
  uint16_t word() { return uint16_t(byte() << 8 | byte()); }
};

constexpr int rates[] = {44100, 8000, 22050, 48000, 11025, 96000, 192000, 12345};

// What the downstream side (the fuzzer's own sink pad) has seen.
struct Downstream {
  GMutex lock;
  GCond changed;
  GstCaps *caps = nullptr; // what the sink pad offers
  GstAudioInfo info;       // what was negotiated
  bool haveInfo = false;
  int budget = 0;     // buffers still taken before saying end of stream
  bool ended = false; // an end event (EOS or segment done) arrived
  guint32 endSeqnum = GST_SEQNUM_INVALID;
  bool wantFirst = false; // the next buffer is the first of a segment
  GstClockTime segmentStart = GST_CLOCK_TIME_NONE;
  bool flushing = false;
};

Downstream *of(GstPad *pad) { return static_cast<Downstream *>(gst_pad_get_element_private(pad)); }

GstFlowReturn sinkChain(GstPad *pad, GstObject *, GstBuffer *buffer) {
  Downstream *d = of(pad);
  g_mutex_lock(&d->lock);
  if (!d->haveInfo)
    broken("a buffer before the caps");
  const gsize size = gst_buffer_get_size(buffer);
  const int bpf = GST_AUDIO_INFO_BPF(&d->info);
  if (size == 0 || size % bpf != 0 || size / bpf > 2048)
    broken("a buffer is not whole frames of the format, or too many");
  const guint64 frames = size / bpf;
  if (GST_BUFFER_OFFSET_END(buffer) - GST_BUFFER_OFFSET(buffer) != frames)
    broken("a buffer's offsets do not count its frames");
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (pts != gst_util_uint64_scale_int(GST_BUFFER_OFFSET(buffer), GST_SECOND, d->info.rate))
    broken("a buffer's time is not its first frame's");
  // Within a frame at the lowest rate: a renegotiation between a seek and
  // its first buffer counts the song's time again in frames of the new rate.
  if (d->wantFirst &&
      (pts > d->segmentStart + GST_SECOND / 8000 || pts + GST_SECOND / 8000 < d->segmentStart))
    broken("the first buffer of a segment is not at its start");
  d->wantFirst = false;
  if (GST_AUDIO_INFO_FORMAT(&d->info) == GST_AUDIO_FORMAT_F32) {
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const float *samples = reinterpret_cast<const float *>(map.data);
    for (gsize i = 0; i < map.size / sizeof(float); ++i)
      if (!(samples[i] >= -4.0f && samples[i] <= 4.0f))
        broken("a float sample out of any range the settings allow");
    gst_buffer_unmap(buffer, &map);
  }
  const GstFlowReturn flow = --d->budget > 0 ? GST_FLOW_OK : GST_FLOW_EOS;
  g_mutex_unlock(&d->lock);
  gst_buffer_unref(buffer);
  return flow;
}

gboolean sinkEvent(GstPad *pad, GstObject *, GstEvent *event) {
  Downstream *d = of(pad);
  g_mutex_lock(&d->lock);
  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_CAPS: {
    GstCaps *caps;
    gst_event_parse_caps(event, &caps);
    if (!gst_audio_info_from_caps(&d->info, caps) || d->info.channels != 2)
      broken("caps that are not stereo audio");
    if (!gst_caps_can_intersect(caps, d->caps))
      broken("caps the downstream side does not take");
    d->haveInfo = true;
    break;
  }
  case GST_EVENT_SEGMENT: {
    const GstSegment *segment;
    gst_event_parse_segment(event, &segment);
    if (segment->format != GST_FORMAT_TIME)
      broken("a segment not in time");
    d->segmentStart = segment->start;
    d->wantFirst = true;
    break;
  }
  case GST_EVENT_EOS:
  case GST_EVENT_SEGMENT_DONE:
    d->ended = true;
    d->endSeqnum = gst_event_get_seqnum(event);
    g_cond_broadcast(&d->changed);
    break;
  case GST_EVENT_FLUSH_START:
    d->flushing = true;
    break;
  case GST_EVENT_FLUSH_STOP:
    d->flushing = false;
    break;
  default:
    break;
  }
  g_mutex_unlock(&d->lock);
  gst_event_unref(event);
  return TRUE;
}

gboolean sinkQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
  Downstream *d = of(pad);
  if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
    GstCaps *filter;
    gst_query_parse_caps(query, &filter);
    g_mutex_lock(&d->lock);
    GstCaps *caps = filter ? gst_caps_intersect_full(filter, d->caps, GST_CAPS_INTERSECT_FIRST)
                           : gst_caps_ref(d->caps);
    g_mutex_unlock(&d->lock);
    gst_query_set_caps_result(query, caps);
    gst_caps_unref(caps);
    return TRUE;
  }
  if (GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
    GstCaps *caps;
    gst_query_parse_accept_caps(query, &caps);
    g_mutex_lock(&d->lock);
    gst_query_set_accept_caps_result(query, gst_caps_can_intersect(caps, d->caps));
    g_mutex_unlock(&d->lock);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

// Caps the downstream side offers: one format and one rate, or a range.
GstCaps *offeredCaps(uint8_t choice) {
  const char *format = choice & 1 ? GST_AUDIO_NE(F32) : GST_AUDIO_NE(S16);
  if (choice & 0x80)
    return gst_caps_from_string(
        "audio/x-raw, format = (string) { " GST_AUDIO_NE(S16) ", " GST_AUDIO_NE(
            F32) " }, rate = (int) [ 1, 2147483647 ], channels = (int) [ 1, 8 ], "
                 "layout = (string) interleaved");
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "rate", G_TYPE_INT,
                             rates[(choice >> 1) % G_N_ELEMENTS(rates)], "channels", G_TYPE_INT, 2,
                             "layout", G_TYPE_STRING, "interleaved", nullptr);
}

struct Stream {
  GstElement *element;
  GstPad *src;  // feeds the element's sink pad
  GstPad *sink; // takes the element's output
  Downstream down;
  guint32 lastSeek = GST_SEQNUM_INVALID;
  gint64 stopTime = -1; // the stop of the segment in force
  const uint8_t *module = nullptr;
  size_t moduleSize = 0;
  gint64 onePass = -2; // the end of one pass of the song (-2: not known yet)
};

// The earliest the element's play can end, whatever the repeat count: the
// end of one pass (an hour for a song without a pass end), in song time.
gint64 earliestEnd(Stream &s) {
  if (s.onePass == -2) {
    fcreplay_error error;
    fcreplay_player *player = fcreplay_create_from_memory(s.module, s.moduleSize, &error);
    fcreplay_song_length length;
    if (player && fcreplay_get_duration(player, 1, 3600, &length) == FCREPLAY_OK && length.ends)
      s.onePass = gint64(length.seconds * GST_SECOND);
    else
      s.onePass = 3600 * GST_SECOND;
    fcreplay_destroy(player);
  }
  return s.onePass;
}

// Waits for the end of the current run: the end event of the last seek (or
// of the first play). A minute without it is a stall.
void waitForEnd(Stream &s) {
  Downstream &d = s.down;
  const gint64 deadline = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
  g_mutex_lock(&d.lock);
  while (!(d.ended && (s.lastSeek == GST_SEQNUM_INVALID || d.endSeqnum == s.lastSeek)))
    if (!g_cond_wait_until(&d.changed, &d.lock, deadline))
      broken("the stream did not end within a minute");
  g_mutex_unlock(&d.lock);
}

void allow(Stream &s, int buffers) {
  g_mutex_lock(&s.down.lock);
  s.down.budget = buffers;
  s.down.ended = false;
  g_mutex_unlock(&s.down.lock);
}

// Plays on from where the last run stopped, `buffers` buffers: a flushing
// seek to the position, keeping the stop in force. Returns its seqnum.
guint32 playFromPosition(Stream &s, int buffers) {
  gint64 at = 0;
  if (!gst_pad_peer_query_position(s.sink, GST_FORMAT_TIME, &at))
    broken("no position while playing");
  allow(s, buffers);
  GstEvent *event = gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                                       at, GST_SEEK_TYPE_SET, s.stopTime >= at ? s.stopTime : -1);
  s.lastSeek = gst_event_get_seqnum(event);
  if (s.stopTime < at)
    s.stopTime = -1;
  if (!gst_pad_push_event(s.sink, event))
    broken("a seek to the position was refused");
  return s.lastSeek;
}

void seek(Stream &s, Program &p, bool refusedSeeks) {
  const uint8_t how = p.byte();
  const uint16_t where = p.word();
  // Mostly within the first seconds, now and then far (a seek renders from
  // the last checkpoint before its target).
  const gint64 start = gint64(where) * ((how & 0xC0) == 0xC0 ? GST_MSECOND : GST_SECOND / 8000);
  GstSeekFlags flags = how & 1 ? GST_SEEK_FLAG_FLUSH : GST_SEEK_FLAG_NONE;
  if (how & 2)
    flags = GstSeekFlags(flags | GST_SEEK_FLAG_ACCURATE);
  if (how & 0x20)
    flags = GstSeekFlags(flags | GST_SEEK_FLAG_SEGMENT);
  GstSeekType stopType = GST_SEEK_TYPE_NONE;
  gint64 stop = -1;
  switch ((how >> 2) & 3) {
  case 0:
    break;
  case 1:
    stopType = GST_SEEK_TYPE_SET;
    stop = start + gint64(p.byte()) * GST_MSECOND * 20;
    break;
  case 2:
    stopType = GST_SEEK_TYPE_SET; // no stop
    break;
  case 3:
    stopType = GST_SEEK_TYPE_SET;
    stop = gint64(p.word()) * GST_MSECOND;
    break;
  }
  // A seek whose own start lies past its own stop is refused; one that keeps
  // the stop in force (NONE) and starts past it is clamped to that stop, and
  // its stream ends at once.
  const gint64 stopAfter = stopType == GST_SEEK_TYPE_NONE ? s.stopTime : stop;
  const bool refused = stopType != GST_SEEK_TYPE_NONE && stop >= 0 && start > stop;
  if (refused && !refusedSeeks)
    return;
  // At or past the song's end both are clamped to it, as gst_segment_do_seek
  // does with the duration, and the seek is taken (its segment ends at once).
  // The end moves with the repeat count: near it, such a seek is not made.
  if (refused && stop + GST_MSECOND >= earliestEnd(s))
    return;
  // The format and rate a seek may also come in, which the element refuses.
  const bool other = (how & 0x90) == 0x90;
  GstEvent *event = gst_event_new_seek(other ? 2.0 : 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                                       start, stopType, stop);
  const guint32 seqnum = gst_event_get_seqnum(event);
  const int buffers = 1 + (how >> 5);
  const bool flushing = flags & GST_SEEK_FLAG_FLUSH;
  // A seek without a flush goes into a stream that plays: one started by a
  // flushing seek to the position, that would play on for long.
  guint32 live = GST_SEQNUM_INVALID;
  if (!flushing) {
    live = playFromPosition(s, 1 << 20);
  } else {
    allow(s, buffers);
  }
  const bool ok = gst_pad_push_event(s.sink, event);
  if (!flushing) {
    // The live stream may have ended before the seek stopped it (the song
    // ended, or its stop came): after the end the sink takes nothing more
    // without a flush, so a flushing seek plays instead.
    g_mutex_lock(&s.down.lock);
    const bool endedBefore = s.down.ended && s.down.endSeqnum == live;
    s.down.budget = buffers;
    g_mutex_unlock(&s.down.lock);
    if (ok && endedBefore) {
      s.stopTime = stopAfter;
      playFromPosition(s, buffers);
      waitForEnd(s);
      return;
    }
  }
  if (other || refused) {
    if (ok)
      broken("a seek at another rate or with its start past its stop was taken");
    if (refusedSeeks && refused) {
      // The stream goes on as before: a plain seek plays.
      allow(s, 1);
      GstEvent *plain = gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                           GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, -1);
      s.lastSeek = gst_event_get_seqnum(plain);
      s.stopTime = -1;
      if (!gst_pad_push_event(s.sink, plain))
        broken("a seek after a refused one was refused");
      waitForEnd(s);
    }
    return;
  }
  if (!ok)
    broken("a seek in time at rate 1 was refused");
  s.lastSeek = seqnum;
  s.stopTime = stopAfter;
  waitForEnd(s);
}

void setProperty(Stream &s, Program &p) {
  const uint8_t v = p.byte();
  switch (v % 6) {
  case 0:
    g_object_set(s.element, "model", gint(v >> 3) % 3, nullptr);
    break;
  case 1:
    g_object_set(s.element, "led", gboolean(v >> 7), nullptr);
    break;
  case 2:
    g_object_set(s.element, "stereo", gint(v >> 3) * 100 / 31, nullptr);
    break;
  case 3:
    g_object_set(s.element, "volume", gint(v >> 3) * 10, nullptr);
    break;
  case 4:
    g_object_set(s.element, "mute-mask", guint(v >> 3) & 15, nullptr);
    break;
  case 5:
    g_object_set(s.element, "repeat-count", gint(v >> 3) % 3 - 1, nullptr);
    break;
  }
}

// Offers other caps besides the current ones and asks the element to
// negotiate again. (Its source pad's caps are fixed once set: caps without
// the current ones fail the negotiation, with an error and the end.)
void renegotiate(Stream &s, Program &p) {
  GstCaps *caps = offeredCaps(p.byte() & 0x7F);
  if (GstCaps *current = gst_pad_get_current_caps(s.sink))
    gst_caps_append(caps, current);
  g_mutex_lock(&s.down.lock);
  gst_caps_unref(s.down.caps);
  s.down.caps = caps;
  g_mutex_unlock(&s.down.lock);
  gst_pad_push_event(s.sink, gst_event_new_reconfigure());
}

void query(Stream &s) {
  gint64 value;
  (void)gst_pad_peer_query_position(s.sink, GST_FORMAT_TIME, &value);
  (void)gst_pad_peer_query_duration(s.sink, GST_FORMAT_TIME, &value);
  GstQuery *seeking = gst_query_new_seeking(GST_FORMAT_TIME);
  (void)gst_pad_peer_query(s.sink, seeking);
  gst_query_unref(seeking);
}

GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void makeStream(Stream &s, uint8_t capsChoice) {
  g_mutex_init(&s.down.lock);
  g_cond_init(&s.down.changed);
  s.down.caps = offeredCaps(capsChoice);
  s.element = gst_element_factory_make("fcreplaydec", nullptr);
  if (!s.element)
    broken("no fcreplaydec element");
  s.src = gst_pad_new_from_static_template(&srcTemplate, "src");
  s.sink = gst_pad_new_from_static_template(&sinkTemplate, "sink");
  gst_pad_set_element_private(s.sink, &s.down);
  gst_pad_set_chain_function(s.sink, sinkChain);
  gst_pad_set_event_function(s.sink, sinkEvent);
  gst_pad_set_query_function(s.sink, sinkQuery);
  GstPad *in = gst_element_get_static_pad(s.element, "sink");
  GstPad *out = gst_element_get_static_pad(s.element, "src");
  if (gst_pad_link(s.src, in) != GST_PAD_LINK_OK || gst_pad_link(out, s.sink) != GST_PAD_LINK_OK)
    broken("the element's pads do not link");
  gst_object_unref(in);
  gst_object_unref(out);
  gst_pad_set_active(s.src, TRUE);
  gst_pad_set_active(s.sink, TRUE);
}

void freeStream(Stream &s) {
  gst_element_set_state(s.element, GST_STATE_NULL);
  gst_pad_set_active(s.src, FALSE);
  gst_pad_set_active(s.sink, FALSE);
  gst_object_unref(s.src);
  gst_object_unref(s.sink);
  gst_object_unref(s.element);
  gst_caps_unref(s.down.caps);
  g_mutex_clear(&s.down.lock);
  g_cond_clear(&s.down.changed);
}

// Pushes the module in pieces whose sizes the program picks, then the end.
bool feed(Stream &s, Program &p, const uint8_t *data, size_t size) {
  gst_pad_push_event(s.src, gst_event_new_stream_start("fuzz"));
  gst_pad_push_event(s.src, gst_event_new_caps(gst_caps_new_empty_simple(FCREPLAY_MODULE_CAPS)));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_BYTES);
  gst_pad_push_event(s.src, gst_event_new_segment(&segment));
  const size_t piece = 1 + size_t(p.byte()) * 37;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, n, nullptr);
    gst_buffer_fill(buffer, 0, data + at, n);
    if (gst_pad_push(s.src, buffer) != GST_FLOW_OK)
      broken("the element refused a piece of a module's bytes");
  }
  return gst_pad_push_event(s.src, gst_event_new_eos());
}

void play(Stream &s, Program &p, const uint8_t *data, size_t size, bool refusedSeeks) {
  const uint8_t settings = p.byte();
  g_object_set(s.element, "repeat-count", settings & 7 ? -1 : int(settings >> 3) % 2, "model",
               gint(settings >> 4) % 3, nullptr);
  gst_element_set_state(s.element, GST_STATE_PLAYING);
  allow(s, 1 + p.byte() % 4);
  const bool started = feed(s, p, data, size);
  const bool module = size > 0 && fcreplay_probe(data, size, size).confidence > 0;
  if (started != module)
    broken(started ? "the element started on a file the library refuses"
                   : "the element did not start on a module");
  if (!started)
    return;
  s.module = data;
  s.moduleSize = size;
  waitForEnd(s);
  for (int i = 0; i < 12 && !p.done(); ++i) {
    const uint8_t op = p.byte();
    switch (op % 8) {
    case 0:
    case 1:
    case 2:
      seek(s, p, refusedSeeks);
      break;
    case 3:
    case 4:
      setProperty(s, p);
      break;
    case 5:
      renegotiate(s, p);
      break;
    case 6:
      query(s);
      break;
    case 7:
      playFromPosition(s, 1 + op / 64);
      waitForEnd(s);
      break;
    }
  }
}

bool refusedSeeks = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  gst_init(argc, argv);
  if (!gst_element_register(nullptr, "fcreplaydec", GST_RANK_NONE, FCREPLAY_TYPE_DEC))
    broken("the element does not register");
  const char *refused = std::getenv("FCREPLAY_FUZZ_REFUSED_SEEKS");
  refusedSeeks = !refused || std::strcmp(refused, "0") != 0;
  // The types' classes are made once, at the first element: before the
  // inputs, so that the leak check counts only what an input leaves.
  Stream warm;
  makeStream(warm, 0);
  freeStream(warm);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20))
    return 0;
  Program program{data, size};
  Stream stream;
  makeStream(stream, program.byte());
  play(stream, program, data, size, refusedSeeks);
  freeStream(stream);
  return 0;
}
