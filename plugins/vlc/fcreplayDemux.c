/* The VLC 3 demux module "fcreplay": plays Future Composer modules (SMOD and
 * FC14) through the fcreplay library. A module is recognised by content with
 * the library's probe, read whole, and rendered to raw 16-bit stereo PCM at
 * 44100 Hz (the exact model is the replay routine's mix bit for bit there).
 *
 * The song plays for 1 + repeat-count passes, as `fcreplay -l N` does; each
 * pass is a chapter of the one title when there is more than one, so that
 * VLC's chapter menu and keys jump from pass to pass. Seeks by time and by
 * position go through the library's exact seek. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#define MODULE_NAME fcreplay
#define MODULE_STRING "fcreplay"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vlc_common.h>
#include <vlc_demux.h>
#include <vlc_input.h>
#include <vlc_meta.h>
#include <vlc_plugin.h>
#include <vlc_url.h>

#include <fcreplay/fcreplay.h>

/* The texts shown in VLC's preferences (not translated). */
#ifndef N_
#define N_(text) text
#endif

#define RATE FCREPLAY_DEFAULT_SAMPLE_RATE
/* Frames per block: about 46 ms. */
#define FRAMES_PER_BLOCK 2048
/* Song time after which a song without a pass end stops (as in the program). */
#define SONG_CAP_SECONDS 3600
/* The head of a file that the probe reads at most: the FC14 header (180
 * bytes) and the longest track table it looks at (5042 steps of 13 bytes). */
#define PROBE_BYTES (180 + 13 * 5042)
#define MAX_PASSES 100

static int Open(vlc_object_t *);
static void Close(vlc_object_t *);

static const char *const model_values[] = {"exact", "a500", "a1200"};
static const char *const model_texts[] = {
    N_("Exact: the replay routine's own mix, bit for bit"),
    N_("Amiga 500: band-limited Paula through its 4.4 kHz filter"),
    N_("Amiga 1200: band-limited Paula through its 34 kHz filter")};

/* The module's descriptor, laid out as VLC's own modules lay it out (the
 * semicolon after it ends it for the formatter). */
/* clang-format off */
vlc_module_begin()
  set_shortname("fcreplay")
  set_description(N_("Future Composer module demuxer (fcreplay)"))
  /* Above the demuxers that guess by extension: the probe reads a few bytes
   * and leaves every other file at once. */
  set_capability("demux", 200)
  set_category(CAT_INPUT)
  set_subcategory(SUBCAT_INPUT_DEMUX)
  add_string("fcreplay-model", "exact", N_("Render model"),
             N_("How the voices become sound: the replay routine's exact mix, or a "
                "band-limited Amiga 500 or 1200"),
             false)
    change_string_list(model_values, model_texts)
  add_bool("fcreplay-led", false, N_("LED filter"),
           N_("The Amiga's switchable 3.3 kHz low-pass (models a500 and a1200)"), false)
  add_integer_with_range("fcreplay-stereo", 100, 0, 100, N_("Stereo width"),
                         N_("Percent: 100 hard left and right as on the Amiga, 0 mono"), false)
  add_integer_with_range("fcreplay-repeat", 0, 0, MAX_PASSES - 1, N_("Repeat count"),
                         N_("Passes of the song after the first (each pass is a chapter); "
                            "VLC's own repeat and loop start the song again after them"),
                         false)
  set_callbacks(Open, Close)
  add_shortcut("fcreplay", "fc")
vlc_module_end();
/* clang-format on */

struct demux_sys_t {
  fcreplay_player *player;
  es_out_id_t *es;
  uint64_t frame;     /* the next frame of song time to render */
  uint64_t end_frame; /* where play ends */
  int variant;
  uint32_t track_steps;
  char *title;
  /* The passes' start frames (chapters), `passes` of them. */
  uint64_t pass_start[MAX_PASSES];
  int passes;
  int chapter;
};

static int64_t frames_to_time(uint64_t frames) { return (int64_t)(frames * CLOCK_FREQ / RATE); }

/* The first frame at or after `time` (µs): a frame's own time maps back to it. */
static uint64_t time_to_frames(int64_t time) {
  if (time <= 0)
    return 0;
  return ((uint64_t)time * RATE + CLOCK_FREQ - 1) / CLOCK_FREQ;
}

static int chapter_at(const demux_sys_t *sys, uint64_t frame) {
  int chapter = 0;
  while (chapter + 1 < sys->passes && frame >= sys->pass_start[chapter + 1])
    chapter++;
  return chapter;
}

static void note_chapter(demux_t *demux) {
  demux_sys_t *sys = demux->p_sys;
  int chapter = chapter_at(sys, sys->frame);
  if (chapter != sys->chapter) {
    sys->chapter = chapter;
    demux->info.i_seekpoint = chapter;
    demux->info.i_update |= INPUT_UPDATE_SEEKPOINT;
  }
}

static int seek_frame(demux_t *demux, uint64_t frame) {
  demux_sys_t *sys = demux->p_sys;
  if (frame > sys->end_frame)
    frame = sys->end_frame;
  if (frame < sys->end_frame) {
    int status = fcreplay_seek_frame(sys->player, frame);
    if (status != FCREPLAY_OK) {
      msg_Err(demux, "seek to frame %" PRIu64 ": %s", frame, fcreplay_last_error(sys->player));
      return VLC_EGENERIC;
    }
  }
  sys->frame = frame;
  note_chapter(demux);
  return VLC_SUCCESS;
}

static int Demux(demux_t *demux) {
  demux_sys_t *sys = demux->p_sys;
  if (sys->frame >= sys->end_frame)
    return VLC_DEMUXER_EOF;
  uint64_t want = sys->end_frame - sys->frame;
  if (want > FRAMES_PER_BLOCK)
    want = FRAMES_PER_BLOCK;
  block_t *block = block_Alloc(want * 4);
  if (!block)
    return VLC_DEMUXER_EGENERIC;
  size_t got = fcreplay_render(sys->player, (int16_t *)block->p_buffer, want);
  if (got == 0) {
    block_Release(block);
    return VLC_DEMUXER_EOF;
  }
  block->i_buffer = got * 4;
  block->i_nb_samples = got;
  block->i_dts = block->i_pts = VLC_TS_0 + frames_to_time(sys->frame);
  block->i_length = frames_to_time(sys->frame + got) - frames_to_time(sys->frame);
  es_out_SetPCR(demux->out, block->i_pts);
  es_out_Send(demux->out, sys->es, block);
  sys->frame += got;
  note_chapter(demux);
  return VLC_DEMUXER_SUCCESS;
}

static input_title_t *make_title(const demux_sys_t *sys) {
  input_title_t *title = vlc_input_title_New();
  if (!title)
    return NULL;
  title->i_length = frames_to_time(sys->end_frame);
  for (int i = 0; i < sys->passes; i++) {
    seekpoint_t *point = vlc_seekpoint_New();
    if (!point)
      break;
    point->i_time_offset = frames_to_time(sys->pass_start[i]);
    if (asprintf(&point->psz_name, "Pass %d", i + 1) < 0)
      point->psz_name = NULL;
    TAB_APPEND(title->i_seekpoint, title->seekpoint, point);
  }
  return title;
}

static int Control(demux_t *demux, int query, va_list args) {
  demux_sys_t *sys = demux->p_sys;
  switch (query) {
  case DEMUX_CAN_SEEK:
  case DEMUX_CAN_PAUSE:
  case DEMUX_CAN_CONTROL_PACE:
    *va_arg(args, bool *) = true;
    return VLC_SUCCESS;
  case DEMUX_SET_PAUSE_STATE:
    return VLC_SUCCESS;
  case DEMUX_GET_PTS_DELAY:
    *va_arg(args, int64_t *) = DEFAULT_PTS_DELAY;
    return VLC_SUCCESS;
  case DEMUX_GET_LENGTH:
    *va_arg(args, int64_t *) = frames_to_time(sys->end_frame);
    return VLC_SUCCESS;
  case DEMUX_GET_TIME:
    *va_arg(args, int64_t *) = frames_to_time(sys->frame);
    return VLC_SUCCESS;
  case DEMUX_SET_TIME: {
    int64_t time = va_arg(args, int64_t);
    /* Past the end (however far) ends the song at once. */
    return seek_frame(demux, time >= frames_to_time(sys->end_frame) ? sys->end_frame
                                                                    : time_to_frames(time));
  }
  case DEMUX_GET_POSITION:
    *va_arg(args, double *) = sys->end_frame ? (double)sys->frame / (double)sys->end_frame : 0.0;
    return VLC_SUCCESS;
  case DEMUX_SET_POSITION: {
    double position = va_arg(args, double);
    if (!(position > 0.0)) /* below 0, or not a number */
      position = 0.0;
    return seek_frame(demux, position >= 1.0 ? sys->end_frame
                                             : (uint64_t)(position * (double)sys->end_frame));
  }
  case DEMUX_GET_META: {
    vlc_meta_t *meta = va_arg(args, vlc_meta_t *);
    char *description;
    if (asprintf(&description, "Future Composer (%s), %" PRIu32 " track step%s",
                 sys->variant == FCREPLAY_VARIANT_SMOD ? "SMOD" : "FC14", sys->track_steps,
                 sys->track_steps == 1 ? "" : "s") >= 0) {
      vlc_meta_SetDescription(meta, description);
      free(description);
    }
    if (sys->title)
      vlc_meta_SetTitle(meta, sys->title);
    return VLC_SUCCESS;
  }
  case DEMUX_GET_TITLE_INFO: {
    if (sys->passes < 2)
      return VLC_EGENERIC;
    input_title_t ***titles = va_arg(args, input_title_t ***);
    int *count = va_arg(args, int *);
    *va_arg(args, int *) = 0; /* title offset */
    *va_arg(args, int *) = 0; /* chapter offset */
    *titles = malloc(sizeof(**titles));
    if (!*titles)
      return VLC_ENOMEM;
    (*titles)[0] = make_title(sys);
    if (!(*titles)[0]) {
      free(*titles);
      return VLC_ENOMEM;
    }
    *count = 1;
    return VLC_SUCCESS;
  }
  case DEMUX_SET_TITLE:
    return va_arg(args, int) == 0 ? VLC_SUCCESS : VLC_EGENERIC;
  case DEMUX_SET_SEEKPOINT: {
    int chapter = va_arg(args, int);
    if (chapter < 0 || chapter >= sys->passes)
      return VLC_EGENERIC;
    return seek_frame(demux, sys->pass_start[chapter]);
  }
  case DEMUX_GET_TITLE:
    *va_arg(args, int *) = 0;
    return VLC_SUCCESS;
  case DEMUX_GET_SEEKPOINT:
    *va_arg(args, int *) = sys->chapter;
    return VLC_SUCCESS;
  default:
    return VLC_EGENERIC;
  }
}

/* Whether the stream is a module, by the library's probe on its head. */
static bool is_module(demux_t *demux) {
  const uint8_t *head;
  /* The tag first: every other file is left after four bytes. */
  ssize_t got = vlc_stream_Peek(demux->s, &head, 4);
  if (got < 4 || fcreplay_probe(head, (size_t)got, 0).confidence == 0)
    return false;
  uint64_t size = 0;
  if (vlc_stream_GetSize(demux->s, &size) != VLC_SUCCESS)
    size = 0;
  got = vlc_stream_Peek(demux->s, &head, PROBE_BYTES);
  if (got <= 0)
    return false;
  fcreplay_probe_result probe = fcreplay_probe(head, (size_t)got, size);
  msg_Dbg(demux, "probe: variant %d, confidence %d", probe.variant, probe.confidence);
  return probe.confidence > 0;
}

/* The whole stream (at most the library's largest module). */
static uint8_t *read_all(demux_t *demux, size_t *size) {
  size_t have = 0, room = 1 << 16;
  uint8_t *bytes = malloc(room);
  while (bytes) {
    ssize_t got = vlc_stream_Read(demux->s, bytes + have, room - have);
    if (got <= 0)
      break;
    have += (size_t)got;
    if (have == room) {
      if (room > FCREPLAY_MAX_MODULE_BYTES)
        break;
      uint8_t *more = realloc(bytes, room * 2);
      if (!more) {
        free(bytes);
        bytes = NULL;
        break;
      }
      bytes = more;
      room *= 2;
    }
  }
  *size = have;
  return bytes;
}

static int model_of(const char *name) {
  if (name && !strcmp(name, "a500"))
    return FCREPLAY_MODEL_A500;
  if (name && !strcmp(name, "a1200"))
    return FCREPLAY_MODEL_A1200;
  return FCREPLAY_MODEL_EXACT;
}

/* The file's name without its folder and extension, from the input's path
 * (a local file's) or location (a URL's, decoded). */
static char *title_of(demux_t *demux) {
  const char *path = demux->psz_file ? demux->psz_file : demux->psz_location;
  if (!path || !*path)
    return NULL;
  const char *slash = strrchr(path, '/');
  char *title = strdup(slash ? slash + 1 : path);
  if (!title)
    return NULL;
  if (!demux->psz_file)
    vlc_uri_decode(title);
  char *dot = strrchr(title, '.');
  if (dot && dot != title)
    *dot = '\0';
  return title;
}

static void find_passes(demux_sys_t *sys, int repeat) {
  fcreplay_song_length length;
  sys->passes = 1;
  sys->pass_start[0] = 0;
  sys->end_frame = (uint64_t)SONG_CAP_SECONDS * RATE;
  if (fcreplay_get_duration(sys->player, (uint32_t)repeat + 1, SONG_CAP_SECONDS, &length) ==
          FCREPLAY_OK &&
      length.ends)
    sys->end_frame = length.frames;
  else
    return; /* an endless song: one chapter of an hour */
  for (int pass = 1; pass <= repeat; pass++) {
    if (fcreplay_get_duration(sys->player, (uint32_t)pass, SONG_CAP_SECONDS, &length) !=
            FCREPLAY_OK ||
        !length.ends)
      break;
    sys->pass_start[sys->passes++] = length.frames;
  }
}

static int Open(vlc_object_t *object) {
  demux_t *demux = (demux_t *)object;
  if (!is_module(demux))
    return VLC_EGENERIC;

  size_t size;
  uint8_t *bytes = read_all(demux, &size);
  if (!bytes)
    return VLC_ENOMEM;
  fcreplay_error error;
  fcreplay_player *player = fcreplay_create_from_memory(bytes, size, &error);
  free(bytes);
  if (!player) {
    msg_Err(demux, "not played: %s", error.message);
    /* Left to the other demuxers, from the start. */
    if (vlc_stream_Seek(demux->s, 0) != VLC_SUCCESS)
      msg_Warn(demux, "cannot go back to the stream's start");
    return VLC_EGENERIC;
  }
  /* A truncated or damaged module plays with the missing bytes read as 0. */
  size_t damaged = fcreplay_damage_count(player);
  for (size_t i = 0; i < damaged; i++) {
    fcreplay_damage damage;
    if (fcreplay_get_damage(player, i, &damage) == FCREPLAY_OK)
      msg_Warn(demux, "damaged module, played with the missing bytes read as zero: %s",
               damage.text);
  }

  demux_sys_t *sys = calloc(1, sizeof(*sys));
  if (!sys) {
    fcreplay_destroy(player);
    return VLC_ENOMEM;
  }
  sys->player = player;
  char *model = var_InheritString(demux, "fcreplay-model");
  fcreplay_set_render_model(player, model_of(model));
  free(model);
  fcreplay_set_led_filter(player, var_InheritBool(demux, "fcreplay-led") ? 1 : 0);
  fcreplay_set_stereo(player, (int)var_InheritInteger(demux, "fcreplay-stereo"));
  int64_t repeat = var_InheritInteger(demux, "fcreplay-repeat");
  repeat = repeat < 0 ? 0 : repeat >= MAX_PASSES ? MAX_PASSES - 1 : repeat;
  /* The player loops; the demuxer ends the song after its passes. */
  fcreplay_set_repeat_count(player, -1);
  find_passes(sys, (int)repeat);

  fcreplay_details details;
  fcreplay_get_details(player, &details);
  sys->variant = details.variant;
  sys->track_steps = details.track_steps;
  sys->title = title_of(demux);

  es_format_t format;
  es_format_Init(&format, AUDIO_ES, VLC_CODEC_S16N);
  format.audio.i_rate = RATE;
  format.audio.i_channels = 2;
  format.audio.i_physical_channels = AOUT_CHANS_STEREO;
  format.audio.i_bitspersample = 16;
  format.audio.i_blockalign = 4;
  format.i_bitrate = RATE * 4 * 8;
  format.psz_description = strdup(sys->variant == FCREPLAY_VARIANT_SMOD ? "Future Composer (SMOD)"
                                                                        : "Future Composer (FC14)");
  sys->es = es_out_Add(demux->out, &format);
  es_format_Clean(&format);
  if (!sys->es) {
    free(sys->title);
    fcreplay_destroy(player);
    free(sys);
    return VLC_EGENERIC;
  }
  msg_Dbg(demux, "%s, %" PRIu32 " track steps, %d pass(es), %" PRIu64 " frames at %d Hz",
          sys->variant == FCREPLAY_VARIANT_SMOD ? "SMOD" : "FC14", sys->track_steps, sys->passes,
          sys->end_frame, RATE);
  demux->p_sys = sys;
  demux->pf_demux = Demux;
  demux->pf_control = Control;
  return VLC_SUCCESS;
}

static void Close(vlc_object_t *object) {
  demux_t *demux = (demux_t *)object;
  demux_sys_t *sys = demux->p_sys;
  fcreplay_destroy(sys->player);
  free(sys->title);
  free(sys);
}
