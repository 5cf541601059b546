/* fcreplaydec: takes a whole module file on its sink pad (as module decoders
 * do: the song needs all of it), loads it into an fcreplay player at the
 * stream's end and then renders from a task on its source pad.
 *
 * The song's end is found as the fcreplay program finds it: the length of
 * repeat-count + 1 passes from the song's start, so that the element's sound
 * equals `fcreplay -o - -l N` frame for frame. A song without a pass end
 * within an hour (an endless song) plays that hour. Seeks go through the
 * library's exact seek, which rebuilds the sound at any frame of song time. */
#include "fcreplayDec.h"

#include <gst/audio/audio.h>
#include <gst/base/gstadapter.h>

#include <fcreplay/fcreplay.h>

GST_DEBUG_CATEGORY_STATIC(fcreplay_dec_debug);
#define GST_CAT_DEFAULT fcreplay_dec_debug

/* Frames per buffer: about 46 ms at 44100 Hz. */
#define FRAMES_PER_BUFFER 2048
/* Song time after which a song without a pass end stops (as in the program). */
#define SONG_CAP_SECONDS 3600
#define NO_FRAME G_MAXUINT64

enum {
  PROP_0,
  PROP_MODEL,
  PROP_LED,
  PROP_STEREO,
  PROP_VOLUME,
  PROP_MUTE_MASK,
  PROP_REPEAT_COUNT,
  PROP_STRICT,
};

#define DEFAULT_MODEL FCREPLAY_MODEL_EXACT
#define DEFAULT_LED FALSE
#define DEFAULT_STEREO 100
#define DEFAULT_VOLUME 100
#define DEFAULT_MUTE_MASK 0
#define DEFAULT_REPEAT_COUNT 0
#define DEFAULT_STRICT FALSE

struct _FcreplayDec {
  GstElement parent;
  GstPad *sinkpad;
  GstPad *srcpad;

  /* The module's bytes as they arrive (sink pad's streaming thread). */
  GstAdapter *adapter;
  gboolean started; /* the module is loaded and the task runs */
  GstTagList *upstream_tags;
  guint group_id;
  gboolean have_group_id;

  /* Owned by the source pad's task (and by seeks, which hold its stream
   * lock); the pointer itself is also read under the object lock by the
   * property setters, which only make the library's live calls. */
  fcreplay_player *player;
  int variant;
  GstAudioInfo info;
  gboolean negotiated;
  GstSegment segment;
  gboolean need_segment;
  guint32 seek_seqnum;
  gboolean segment_seek; /* the last seek asked for segment-done at the end */
  gboolean pending_tags;
  guint64 pass_frames; /* one pass, NO_FRAME when the song has no pass end */
  guint64 end_frame;   /* where the element's play ends, NO_FRAME: never */
  guint64 stop_frame;  /* the segment's stop, NO_FRAME: none */
  gint applied_repeat; /* the repeat count that end_frame was computed for */

  /* Object lock: the next frame of song time to render (for position
   * queries) and the properties. */
  guint64 frame;
  gint model;
  gboolean led;
  gint stereo;
  gint volume;
  guint mute_mask;
  gint repeat_count;
  gboolean strict;
};

G_DEFINE_TYPE(FcreplayDec, fcreplay_dec, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(FCREPLAY_MODULE_CAPS));

/* Stereo, 16-bit or float, at any rate the library renders. */
#define SRC_CAPS                                                                                   \
  "audio/x-raw, format = (string) { " GST_AUDIO_NE(S16) ", " GST_AUDIO_NE(                         \
      F32) " }, rate = (int) [ " G_STRINGIFY(FCREPLAY_MIN_SAMPLE_RATE) ", " G_STRINGIFY(FCREPLAY_MAX_SAMPLE_RATE) " ], channels = (int) 2, layout = (string) interleaved"

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(SRC_CAPS));

#define FCREPLAY_TYPE_MODEL (fcreplay_dec_model_get_type())
static GType fcreplay_dec_model_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {FCREPLAY_MODEL_EXACT, "The replay routine's own mix, bit for bit", "exact"},
      {FCREPLAY_MODEL_A500, "Amiga 500: band-limited Paula through its 4.4 kHz filter", "a500"},
      {FCREPLAY_MODEL_A1200, "Amiga 1200: band-limited Paula through its 34 kHz filter", "a1200"},
      {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    GType t = g_enum_register_static("FcreplayDecModel", values);
    g_once_init_leave(&type, t);
  }
  return type;
}

static guint64 frames_to_time(FcreplayDec *self, guint64 frames) {
  return gst_util_uint64_scale_int(frames, GST_SECOND, GST_AUDIO_INFO_RATE(&self->info));
}

/* The first frame at or after `time`: a frame's own time maps back to it. */
static guint64 time_to_frames(FcreplayDec *self, guint64 time) {
  return gst_util_uint64_scale_int_ceil(time, GST_AUDIO_INFO_RATE(&self->info), GST_SECOND);
}

/* Where play ends for `repeat` passes after the first (task or stream lock). */
static void compute_end(FcreplayDec *self, gint repeat) {
  self->applied_repeat = repeat;
  if (repeat < 0) {
    self->end_frame = NO_FRAME;
    return;
  }
  fcreplay_song_length length;
  if (fcreplay_get_duration(self->player, (uint32_t)repeat + 1, SONG_CAP_SECONDS, &length) !=
      FCREPLAY_OK)
    self->end_frame = NO_FRAME;
  else if (length.ends)
    self->end_frame = length.frames;
  else
    self->end_frame = (guint64)SONG_CAP_SECONDS * GST_AUDIO_INFO_RATE(&self->info);
}

/* ------------------------------------------------------------------------
 * Negotiation */

/* Renders at the negotiated rate from now on. The song stays where it is;
 * its frames count at the new rate. */
static void use_rate(FcreplayDec *self, guint old_rate) {
  guint rate = GST_AUDIO_INFO_RATE(&self->info);
  fcreplay_set_sample_rate(self->player, rate);
  GST_OBJECT_LOCK(self);
  if (self->frame < self->end_frame) {
    fcreplay_position position;
    fcreplay_get_position(self->player, &position);
    self->frame = position.frames;
  } else {
    self->frame = gst_util_uint64_scale_int(self->frame, rate, old_rate);
  }
  GST_OBJECT_UNLOCK(self);
  compute_end(self, self->applied_repeat);
  self->stop_frame = GST_CLOCK_TIME_IS_VALID(self->segment.stop)
                         ? time_to_frames(self, self->segment.stop)
                         : NO_FRAME;
}

static gboolean negotiate(FcreplayDec *self) {
  GstCaps *caps = gst_pad_get_allowed_caps(self->srcpad);
  if (!caps)
    caps = gst_pad_get_pad_template_caps(self->srcpad);
  if (gst_caps_is_empty(caps)) {
    gst_caps_unref(caps);
    return FALSE;
  }
  caps = gst_caps_truncate(caps);
  caps = gst_caps_make_writable(caps);
  GstStructure *s = gst_caps_get_structure(caps, 0);
  /* 16-bit integers are the engine's own samples; 44100 Hz its own rate, the
   * one at which the exact model is the replay routine's mix bit for bit. */
  gst_structure_fixate_field_string(s, "format", GST_AUDIO_NE(S16));
  gst_structure_fixate_field_nearest_int(s, "rate", FCREPLAY_DEFAULT_SAMPLE_RATE);
  caps = gst_caps_fixate(caps);
  GstAudioInfo info;
  gboolean ok = gst_audio_info_from_caps(&info, caps) && gst_pad_set_caps(self->srcpad, caps);
  gst_caps_unref(caps);
  if (!ok)
    return FALSE;
  guint old_rate = GST_AUDIO_INFO_RATE(&self->info);
  self->info = info;
  self->negotiated = TRUE;
  if (fcreplay_get_sample_rate(self->player) != (uint32_t)GST_AUDIO_INFO_RATE(&info))
    use_rate(self, old_rate);
  return TRUE;
}

/* ------------------------------------------------------------------------
 * The task: renders and pushes one buffer per run */

static void push_end(FcreplayDec *self) {
  if (self->segment_seek) {
    gint64 stop = (gint64)frames_to_time(self, self->frame);
    GstMessage *message = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, stop);
    gst_message_set_seqnum(message, self->seek_seqnum);
    gst_element_post_message(GST_ELEMENT(self), message);
    GstEvent *event = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
    gst_event_set_seqnum(event, self->seek_seqnum);
    gst_pad_push_event(self->srcpad, event);
  } else {
    GstEvent *event = gst_event_new_eos();
    if (self->seek_seqnum != GST_SEQNUM_INVALID)
      gst_event_set_seqnum(event, self->seek_seqnum);
    gst_pad_push_event(self->srcpad, event);
  }
  gst_pad_pause_task(self->srcpad);
}

static void fcreplay_dec_loop(gpointer data) {
  FcreplayDec *self = FCREPLAY_DEC(data);

  if (!self->negotiated || gst_pad_check_reconfigure(self->srcpad)) {
    /* Setting the caps can link the pad at once (decodebin exposing it): the
     * new link asks for another round, with the caps of the real peer, before
     * the first buffer. */
    gboolean ok = negotiate(self);
    for (int round = 0; ok && round < 3 && gst_pad_check_reconfigure(self->srcpad); round++)
      ok = negotiate(self);
    if (!ok && GST_PAD_IS_FLUSHING(self->srcpad)) {
      /* A flushing seek (or a stop) came in while the caps went out. The pad
       * may keep them and send them after the flush, before the next buffer,
       * while the element still renders in the format it had: the next run
       * negotiates again, so that the caps that go out are the format it
       * renders in. */
      self->negotiated = FALSE;
      gst_pad_pause_task(self->srcpad);
      return;
    }
    if (!ok) {
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL),
                        ("no 16-bit or float stereo output that downstream accepts"));
      gst_pad_push_event(self->srcpad, gst_event_new_eos());
      gst_pad_pause_task(self->srcpad);
      return;
    }
  }

  GST_OBJECT_LOCK(self);
  gint repeat = self->repeat_count;
  guint64 frame = self->frame;
  GST_OBJECT_UNLOCK(self);
  if (repeat != self->applied_repeat)
    compute_end(self, repeat);

  if (self->need_segment) {
    GstEvent *event = gst_event_new_segment(&self->segment);
    if (self->seek_seqnum != GST_SEQNUM_INVALID)
      gst_event_set_seqnum(event, self->seek_seqnum);
    gst_pad_push_event(self->srcpad, event);
    self->need_segment = FALSE;
  }
  if (self->pending_tags) {
    self->pending_tags = FALSE;
    GstTagList *tags =
        gst_tag_list_new(GST_TAG_AUDIO_CODEC,
                         self->variant == FCREPLAY_VARIANT_SMOD ? "Future Composer (SMOD)"
                                                                : "Future Composer (FC14)",
                         NULL);
    if (self->end_frame != NO_FRAME)
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DURATION,
                       frames_to_time(self, self->end_frame), NULL);
    if (self->upstream_tags)
      gst_tag_list_insert(tags, self->upstream_tags, GST_TAG_MERGE_KEEP);
    if (!gst_tag_list_get_tag_size(tags, GST_TAG_TITLE)) {
      /* Modules carry no title: the file's name stands in. */
      GstQuery *query = gst_query_new_uri();
      gchar *uri = NULL;
      if (gst_pad_peer_query(self->sinkpad, query))
        gst_query_parse_uri(query, &uri);
      gst_query_unref(query);
      gchar *path = uri ? g_filename_from_uri(uri, NULL, NULL) : NULL;
      if (path) {
        gchar *title = g_path_get_basename(path);
        gchar *dot = strrchr(title, '.');
        if (dot && dot != title)
          *dot = '\0';
        gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title, NULL);
        g_free(title);
      }
      g_free(path);
      g_free(uri);
    }
    gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
  }

  guint64 limit = MIN(self->end_frame, self->stop_frame);
  if (frame >= limit) {
    push_end(self);
    return;
  }
  guint64 want = MIN((guint64)FRAMES_PER_BUFFER, limit - frame);
  gint bpf = GST_AUDIO_INFO_BPF(&self->info);
  GstBuffer *buffer = gst_buffer_new_allocate(NULL, want * bpf, NULL);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  size_t got;
  if (GST_AUDIO_INFO_FORMAT(&self->info) == GST_AUDIO_FORMAT_F32)
    got = fcreplay_render_float(self->player, (float *)map.data, want);
  else
    got = fcreplay_render(self->player, (int16_t *)map.data, want);
  gst_buffer_unmap(buffer, &map);
  if (got == 0) {
    gst_buffer_unref(buffer);
    push_end(self);
    return;
  }
  gst_buffer_set_size(buffer, got * bpf);
  GST_BUFFER_OFFSET(buffer) = frame;
  GST_BUFFER_OFFSET_END(buffer) = frame + got;
  GST_BUFFER_PTS(buffer) = frames_to_time(self, frame);
  GST_BUFFER_DURATION(buffer) = frames_to_time(self, frame + got) - GST_BUFFER_PTS(buffer);
  GST_OBJECT_LOCK(self);
  self->frame = frame + got;
  self->segment.position = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
  GST_OBJECT_UNLOCK(self);

  GstFlowReturn flow = gst_pad_push(self->srcpad, buffer);
  if (flow != GST_FLOW_OK) {
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
    if (flow == GST_FLOW_EOS) {
      push_end(self);
      return;
    }
    if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
      GST_ELEMENT_FLOW_ERROR(self, flow);
      gst_pad_push_event(self->srcpad, gst_event_new_eos());
    }
    gst_pad_pause_task(self->srcpad);
  }
}

/* ------------------------------------------------------------------------
 * Loading, at the end of the module's bytes */

static void apply_settings(FcreplayDec *self) {
  fcreplay_set_render_model(self->player, self->model);
  fcreplay_set_led_filter(self->player, self->led ? 1 : 0);
  fcreplay_set_stereo(self->player, self->stereo);
  fcreplay_set_volume(self->player, self->volume);
  fcreplay_set_mute_mask(self->player, self->mute_mask);
}

static gboolean load_and_start(FcreplayDec *self) {
  gsize size = gst_adapter_available(self->adapter);
  if (size == 0) {
    GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("No module: the stream is empty."), (NULL));
    return FALSE;
  }
  fcreplay_error error;
  /* The player keeps a copy of its own. */
  fcreplay_player *player =
      fcreplay_create_from_memory(gst_adapter_map(self->adapter, size), size, &error);
  gst_adapter_unmap(self->adapter);
  gst_adapter_clear(self->adapter);
  if (!player) {
    if (error.code == FCREPLAY_ERROR_NO_MEMORY)
      GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Out of memory loading the module."),
                        ("%s", error.message));
    else if (error.code == FCREPLAY_ERROR_NOT_MODULE)
      GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("This is not a Future Composer module."),
                        ("%s", error.message));
    else
      GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The module cannot be loaded."),
                        ("%s", error.message));
    return FALSE;
  }

  size_t damaged = fcreplay_damage_count(player);
  if (damaged > 0) {
    GString *text = g_string_new(NULL);
    for (size_t i = 0; i < damaged; i++) {
      fcreplay_damage damage;
      if (fcreplay_get_damage(player, i, &damage) == FCREPLAY_OK)
        g_string_append_printf(text, "%s%s", i ? "; " : "", damage.text);
    }
    GST_OBJECT_LOCK(self);
    gboolean strict = self->strict;
    GST_OBJECT_UNLOCK(self);
    if (strict) {
      GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The module is truncated or damaged."),
                        ("%s", text->str));
      g_string_free(text, TRUE);
      fcreplay_destroy(player);
      return FALSE;
    }
    GST_ELEMENT_WARNING(self, STREAM, DECODE,
                        ("The module is truncated or damaged; it plays with the missing bytes "
                         "read as zero."),
                        ("%s", text->str));
    g_string_free(text, TRUE);
  }

  fcreplay_details details;
  fcreplay_get_details(player, &details);

  GST_OBJECT_LOCK(self);
  self->player = player;
  apply_settings(self);
  gint repeat = self->repeat_count;
  self->frame = 0;
  GST_OBJECT_UNLOCK(self);

  self->variant = details.variant;
  /* The player loops for ever; the element ends the song itself. */
  fcreplay_set_repeat_count(player, -1);
  gst_audio_info_set_format(&self->info, GST_AUDIO_FORMAT_S16, FCREPLAY_DEFAULT_SAMPLE_RATE, 2,
                            NULL);
  self->negotiated = FALSE;
  compute_end(self, repeat);
  self->stop_frame = NO_FRAME;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->need_segment = TRUE;
  self->pending_tags = TRUE;
  self->segment_seek = FALSE;
  self->seek_seqnum = GST_SEQNUM_INVALID;

  gchar *stream_id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), NULL);
  GstEvent *start = gst_event_new_stream_start(stream_id);
  g_free(stream_id);
  if (self->have_group_id)
    gst_event_set_group_id(start, self->group_id);
  gst_pad_push_event(self->srcpad, start);

  self->started = TRUE;
  return gst_pad_start_task(self->srcpad, fcreplay_dec_loop, self, NULL);
}

/* ------------------------------------------------------------------------
 * Pads */

static GstFlowReturn fcreplay_dec_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
  (void)pad;
  FcreplayDec *self = FCREPLAY_DEC(parent);
  if (self->started) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  gst_adapter_push(self->adapter, buffer);
  if (gst_adapter_available(self->adapter) > FCREPLAY_MAX_MODULE_BYTES) {
    GST_ELEMENT_ERROR(
        self, STREAM, WRONG_TYPE,
        ("Not a Future Composer module: larger than %u MiB.", FCREPLAY_MAX_MODULE_BYTES >> 20),
        (NULL));
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

static gboolean fcreplay_dec_sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  FcreplayDec *self = FCREPLAY_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_EOS: {
    gst_event_unref(event);
    if (self->started)
      return TRUE;
    /* A failure is an error message on the bus, which ends the pipeline. */
    return load_and_start(self);
  }
  case GST_EVENT_STREAM_START:
    self->have_group_id = gst_event_parse_group_id(event, &self->group_id);
    gst_event_unref(event);
    return TRUE;
  case GST_EVENT_TAG: {
    GstTagList *tags;
    gst_event_parse_tag(event, &tags);
    if (gst_tag_list_get_scope(tags) == GST_TAG_SCOPE_STREAM) {
      if (self->upstream_tags)
        gst_tag_list_insert(self->upstream_tags, tags, GST_TAG_MERGE_REPLACE);
      else
        self->upstream_tags = gst_tag_list_copy(tags);
    }
    gst_event_unref(event);
    return TRUE;
  }
  case GST_EVENT_CAPS:
  case GST_EVENT_SEGMENT:
  case GST_EVENT_FLUSH_START:
  case GST_EVENT_FLUSH_STOP:
    /* The module file's own; the element makes the sound's. */
    gst_event_unref(event);
    return TRUE;
  default:
    return gst_pad_event_default(pad, parent, event);
  }
}

/* Where a seek's start or stop lands (-1: none, or not known), as
 * gst_segment_do_seek places it, within [0, end] when the end is known. */
static gint64 seek_point(GstSeekType type, gint64 value, gint64 kept, gint64 end, gboolean start) {
  gint64 point;
  if (type == GST_SEEK_TYPE_NONE)
    point = kept;
  else if (type == GST_SEEK_TYPE_END)
    point = end < 0 ? -1 : end + value;
  else
    point = value < 0 && start ? 0 : value;
  if (point < 0)
    return start && type != GST_SEEK_TYPE_END ? 0 : -1;
  return end < 0 ? point : MIN(point, end);
}

/* Applies a seek to `segment` as the stock elements do (gst_segment_do_seek,
 * with the song's end as the segment's duration: a start or stop past the
 * end is clamped to it). A start past a stop kept from an earlier seek
 * (GST_SEEK_TYPE_NONE) is clamped to that stop: the segment ends at once, as
 * wavparse's and the Ogg demuxer's do. FALSE for a seek that gives its
 * start after its stop: the caller's segment (a copy) is then dropped. */
static gboolean check_seek(FcreplayDec *self, GstSegment *segment, GstSeekFlags flags,
                           GstSeekType start_type, gint64 start, GstSeekType stop_type,
                           gint64 stop) {
  gint64 end = self->end_frame == NO_FRAME ? -1 : (gint64)frames_to_time(self, self->end_frame);
  segment->duration = end < 0 ? GST_CLOCK_TIME_NONE : (guint64)end;
  gint64 to = seek_point(stop_type, stop, (gint64)segment->stop, end, FALSE);
  gint64 from = seek_point(start_type, start, (gint64)segment->start, end, TRUE);
  if (to >= 0 && from > to) {
    if (stop_type != GST_SEEK_TYPE_NONE) {
      GST_DEBUG_OBJECT(self,
                       "seek refused: its start %" GST_STIME_FORMAT
                       " lies after its stop %" GST_STIME_FORMAT,
                       GST_STIME_ARGS(from), GST_STIME_ARGS(to));
      return FALSE;
    }
    start_type = GST_SEEK_TYPE_SET;
    start = to;
  }
  gboolean update;
  return gst_segment_do_seek(segment, 1.0, GST_FORMAT_TIME, flags, start_type, (guint64)start,
                             stop_type, (guint64)stop, &update);
}

/* Moves the song to the checked segment's start (stream lock held). */
static void apply_seek(FcreplayDec *self, GstSegment *segment, GstSeekFlags flags, guint32 seqnum) {
  guint64 target = time_to_frames(self, segment->start);
  if (target < self->end_frame) {
    int status = fcreplay_seek_frame(self->player, target);
    if (status != FCREPLAY_OK)
      GST_WARNING_OBJECT(self, "seek to frame %" G_GUINT64_FORMAT ": %s", target,
                         fcreplay_status_text(status));
  }
  /* At the end nothing is rendered: the segment ends at once. */
  segment->start = frames_to_time(self, target);
  segment->time = segment->start;
  segment->position = segment->start;
  self->stop_frame =
      GST_CLOCK_TIME_IS_VALID(segment->stop) ? time_to_frames(self, segment->stop) : NO_FRAME;
  GST_OBJECT_LOCK(self);
  self->frame = target;
  self->segment = *segment;
  GST_OBJECT_UNLOCK(self);
  self->need_segment = TRUE;
  self->seek_seqnum = seqnum;
  self->segment_seek = (flags & GST_SEEK_FLAG_SEGMENT) != 0;
  if (self->segment_seek) {
    GstMessage *message =
        gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, segment->start);
    gst_message_set_seqnum(message, seqnum);
    gst_element_post_message(GST_ELEMENT(self), message);
  }
}

static gboolean do_seek(FcreplayDec *self, GstEvent *event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME || rate != 1.0) {
    GST_DEBUG_OBJECT(self, "only seeks in time at rate 1 are handled");
    return FALSE;
  }
  if (!self->started)
    return FALSE;
  guint32 seqnum = gst_event_get_seqnum(event);
  gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;

  /* The seek is checked on a copy of the segment before anything is flushed
   * or paused: a refused seek leaves the stream playing, or ended, as it was. */
  GST_OBJECT_LOCK(self);
  GstSegment segment = self->segment;
  GST_OBJECT_UNLOCK(self);
  if (!check_seek(self, &segment, flags, start_type, start, stop_type, stop))
    return FALSE;

  if (flush) {
    GstEvent *flush_start = gst_event_new_flush_start();
    gst_event_set_seqnum(flush_start, seqnum);
    gst_pad_push_event(self->srcpad, flush_start);
  } else {
    gst_pad_pause_task(self->srcpad);
  }
  GST_PAD_STREAM_LOCK(self->srcpad);

  GST_OBJECT_LOCK(self);
  gint repeat = self->repeat_count;
  GST_OBJECT_UNLOCK(self);
  if (repeat != self->applied_repeat)
    compute_end(self, repeat);
  /* Checked again with the task stopped: another seek, or a new repeat
   * count, may have come in between. Refused now, the stream goes on from
   * where it was. */
  segment = self->segment;
  gboolean ok = check_seek(self, &segment, flags, start_type, start, stop_type, stop);
  if (ok)
    apply_seek(self, &segment, flags, seqnum);
  if (flush) {
    GstEvent *flush_stop = gst_event_new_flush_stop(ok);
    gst_event_set_seqnum(flush_stop, seqnum);
    gst_pad_push_event(self->srcpad, flush_stop);
  }
  gst_pad_start_task(self->srcpad, fcreplay_dec_loop, self, NULL);
  GST_PAD_STREAM_UNLOCK(self->srcpad);
  return ok;
}

static gboolean fcreplay_dec_src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  FcreplayDec *self = FCREPLAY_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    gboolean ok = do_seek(self, event);
    gst_event_unref(event);
    return ok;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean fcreplay_dec_src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  FcreplayDec *self = FCREPLAY_DEC(parent);
  switch (GST_QUERY_TYPE(query)) {
  case GST_QUERY_DURATION: {
    GstFormat format;
    gst_query_parse_duration(query, &format, NULL);
    /* end_frame is set before the task starts and changes only in it or
     * under its stream lock; a query that races a change of the repeat
     * count sees the old or the new end. */
    if (format != GST_FORMAT_TIME || !self->started || self->end_frame == NO_FRAME)
      return FALSE;
    gst_query_set_duration(query, GST_FORMAT_TIME, frames_to_time(self, self->end_frame));
    return TRUE;
  }
  case GST_QUERY_POSITION: {
    GstFormat format;
    gst_query_parse_position(query, &format, NULL);
    if (format != GST_FORMAT_TIME || !self->started)
      return FALSE;
    GST_OBJECT_LOCK(self);
    guint64 frame = self->frame;
    GST_OBJECT_UNLOCK(self);
    gst_query_set_position(query, GST_FORMAT_TIME, frames_to_time(self, frame));
    return TRUE;
  }
  case GST_QUERY_SEEKING: {
    GstFormat format;
    gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
    if (format != GST_FORMAT_TIME)
      return FALSE;
    gint64 end = self->started && self->end_frame != NO_FRAME
                     ? (gint64)frames_to_time(self, self->end_frame)
                     : -1;
    gst_query_set_seeking(query, GST_FORMAT_TIME, self->started, 0, end);
    return TRUE;
  }
  default:
    return gst_pad_query_default(pad, parent, query);
  }
}

static gboolean fcreplay_dec_src_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode,
                                               gboolean active) {
  (void)parent;
  if (mode != GST_PAD_MODE_PUSH)
    return FALSE;
  return active ? TRUE : gst_pad_stop_task(pad);
}

/* ------------------------------------------------------------------------
 * The element */

static void reset(FcreplayDec *self) {
  gst_adapter_clear(self->adapter);
  GST_OBJECT_LOCK(self);
  fcreplay_player *player = self->player;
  self->player = NULL;
  self->frame = 0;
  GST_OBJECT_UNLOCK(self);
  fcreplay_destroy(player);
  if (self->upstream_tags) {
    gst_tag_list_unref(self->upstream_tags);
    self->upstream_tags = NULL;
  }
  self->started = FALSE;
  self->negotiated = FALSE;
  self->have_group_id = FALSE;
}

static GstStateChangeReturn fcreplay_dec_change_state(GstElement *element,
                                                      GstStateChange transition) {
  FcreplayDec *self = FCREPLAY_DEC(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED)
    reset(self);
  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(fcreplay_dec_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
    reset(self);
  return ret;
}

static void fcreplay_dec_set_property(GObject *object, guint id, const GValue *value,
                                      GParamSpec *pspec) {
  FcreplayDec *self = FCREPLAY_DEC(object);
  GST_OBJECT_LOCK(self);
  /* The settings are the library's live ones: they may change while the
   * task renders. */
  switch (id) {
  case PROP_MODEL:
    self->model = g_value_get_enum(value);
    fcreplay_set_render_model(self->player, self->model);
    break;
  case PROP_LED:
    self->led = g_value_get_boolean(value);
    fcreplay_set_led_filter(self->player, self->led ? 1 : 0);
    break;
  case PROP_STEREO:
    self->stereo = g_value_get_int(value);
    fcreplay_set_stereo(self->player, self->stereo);
    break;
  case PROP_VOLUME:
    self->volume = g_value_get_int(value);
    fcreplay_set_volume(self->player, self->volume);
    break;
  case PROP_MUTE_MASK:
    self->mute_mask = g_value_get_uint(value);
    fcreplay_set_mute_mask(self->player, self->mute_mask);
    break;
  case PROP_REPEAT_COUNT:
    /* Taken up by the task before its next buffer. */
    self->repeat_count = g_value_get_int(value);
    break;
  case PROP_STRICT:
    self->strict = g_value_get_boolean(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void fcreplay_dec_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  FcreplayDec *self = FCREPLAY_DEC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
  case PROP_MODEL:
    g_value_set_enum(value, self->model);
    break;
  case PROP_LED:
    g_value_set_boolean(value, self->led);
    break;
  case PROP_STEREO:
    g_value_set_int(value, self->stereo);
    break;
  case PROP_VOLUME:
    g_value_set_int(value, self->volume);
    break;
  case PROP_MUTE_MASK:
    g_value_set_uint(value, self->mute_mask);
    break;
  case PROP_REPEAT_COUNT:
    g_value_set_int(value, self->repeat_count);
    break;
  case PROP_STRICT:
    g_value_set_boolean(value, self->strict);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void fcreplay_dec_finalize(GObject *object) {
  FcreplayDec *self = FCREPLAY_DEC(object);
  reset(self);
  g_object_unref(self->adapter);
  G_OBJECT_CLASS(fcreplay_dec_parent_class)->finalize(object);
}

static void fcreplay_dec_init(FcreplayDec *self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(self->sinkpad, fcreplay_dec_chain);
  gst_pad_set_event_function(self->sinkpad, fcreplay_dec_sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_event_function(self->srcpad, fcreplay_dec_src_event);
  gst_pad_set_query_function(self->srcpad, fcreplay_dec_src_query);
  gst_pad_set_activatemode_function(self->srcpad, fcreplay_dec_src_activate_mode);
  /* No fixed caps: the pad offers the whole template (every rate, both
   * formats) to a peer that links after the first caps, as decodebin's
   * downstream does; the link's reconfigure event then renegotiates. */
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

  self->adapter = gst_adapter_new();
  self->model = DEFAULT_MODEL;
  self->led = DEFAULT_LED;
  self->stereo = DEFAULT_STEREO;
  self->volume = DEFAULT_VOLUME;
  self->mute_mask = DEFAULT_MUTE_MASK;
  self->repeat_count = DEFAULT_REPEAT_COUNT;
  self->strict = DEFAULT_STRICT;
  self->seek_seqnum = GST_SEQNUM_INVALID;
  gst_audio_info_set_format(&self->info, GST_AUDIO_FORMAT_S16, FCREPLAY_DEFAULT_SAMPLE_RATE, 2,
                            NULL);
}

static void fcreplay_dec_class_init(FcreplayDecClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(fcreplay_dec_debug, "fcreplaydec", 0, "Future Composer module player");

  object_class->set_property = fcreplay_dec_set_property;
  object_class->get_property = fcreplay_dec_get_property;
  object_class->finalize = fcreplay_dec_finalize;
  element_class->change_state = fcreplay_dec_change_state;

  const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
  g_object_class_install_property(
      object_class, PROP_MODEL,
      g_param_spec_enum("model", "Render model",
                        "How the voices become sound: the replay routine's exact mix, or a "
                        "band-limited Amiga 500 or 1200",
                        FCREPLAY_TYPE_MODEL, DEFAULT_MODEL, flags));
  g_object_class_install_property(
      object_class, PROP_LED,
      g_param_spec_boolean("led", "LED filter",
                           "The Amiga's switchable 3.3 kHz low-pass (models a500 and a1200)",
                           DEFAULT_LED, flags));
  g_object_class_install_property(
      object_class, PROP_STEREO,
      g_param_spec_int("stereo", "Stereo width",
                       "Percent: 100 hard left and right as on the Amiga, 0 mono", 0, 100,
                       DEFAULT_STEREO, flags));
  g_object_class_install_property(object_class, PROP_VOLUME,
                                  g_param_spec_int("volume", "Volume",
                                                   "Output volume in percent (100 untouched)", 0,
                                                   400, DEFAULT_VOLUME, flags));
  g_object_class_install_property(object_class, PROP_MUTE_MASK,
                                  g_param_spec_uint("mute-mask", "Mute mask",
                                                    "Bit j silences replay channel j (0-3)", 0, 15,
                                                    DEFAULT_MUTE_MASK, flags));
  g_object_class_install_property(
      object_class, PROP_REPEAT_COUNT,
      g_param_spec_int("repeat-count", "Repeat count",
                       "Passes of the song after the first: 0 plays it once, -1 for ever", -1,
                       G_MAXINT - 1, DEFAULT_REPEAT_COUNT, flags));
  g_object_class_install_property(
      object_class, PROP_STRICT,
      g_param_spec_boolean("strict", "Strict",
                           "Refuse a truncated or damaged module (an error) instead of playing "
                           "it with a warning",
                           DEFAULT_STRICT, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Future Composer module player", "Codec/Decoder/Audio",
      "Plays Amiga Future Composer modules (SMOD and FC14) with fcreplay",
      "The fcreplay developers");
  gst_type_mark_as_plugin_api(FCREPLAY_TYPE_MODEL, 0);
}
