/* The C API used from C: creating players from a file and from memory,
 * rendering, the repeat count, moving in the song, the module's details and
 * damage, the settings, and every error path (null arguments, a file that is
 * missing, bytes that are no module). Compiled as C11, so this file also shows
 * that <fcreplay/fcreplay.h> is a C header. */
#include "c/cApiChecks.h"

#include <fcreplay/fcreplay.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if !defined(__STDC_VERSION__) || __STDC_VERSION__ < 201112L
#error "cApiChecks.c is compiled as C11 or later"
#endif

/* The reason of the last failure; the checks run one at a time. */
static char why[512];

/* The condition failing writes "line N: " and the message into `why`, then jumps to `done`. Each
   check function therefore sets result = why, initialises its pointers to NULL before the first
   CHECK, and frees everything after `done`. */
#define CHECK(cond, ...)                                                                           \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      int at = snprintf(why, sizeof why, "line %d: ", __LINE__);                                   \
      snprintf(why + at, sizeof why - (size_t)at, __VA_ARGS__);                                    \
      goto done;                                                                                   \
    }                                                                                              \
  } while (0)

/* The data is allocated with malloc and owned by the caller, who releases it with free. */
typedef struct bytes {
  unsigned char *data;
  size_t size;
} bytes;

/* Reads the whole file by seeking to its end for the size. A missing, empty or unreadable file, or
   a short read, gives {NULL, 0}. */
static bytes read_file(const char *path) {
  bytes b = {NULL, 0};
  FILE *f = fopen(path, "rb");
  if (!f)
    return b;
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
      b.data = malloc((size_t)size);
      if (b.data && fread(b.data, 1, (size_t)size, f) == (size_t)size)
        b.size = (size_t)size;
    }
  }
  fclose(f);
  /* A failed or partial read leaves size at 0, so the buffer is released here and callers only
     need to test data. */
  if (b.size == 0) {
    free(b.data);
    b.data = NULL;
  }
  return b;
}

static int any_sound(const int16_t *pcm, size_t samples) {
  for (size_t i = 0; i < samples; ++i)
    if (pcm[i] != 0)
      return 1;
  return 0;
}

/* Buffers hold 2 × block int16 or float values because frames are interleaved stereo. */
enum { block = 4096 };

/* A player made from a copy of the caller's bytes: the bytes stay as they
 * were, and the player goes on playing after the caller has scribbled over
 * them and freed them. */
static const char *from_memory_copies_the_module(const char *module_path) {
  /* result points at the failure text until every CHECK has passed, and only then becomes NULL,
     meaning success. */
  const char *result = why;
  fcreplay_player *player = NULL;
  bytes file = read_file(module_path);
  unsigned char *copy = NULL;
  int16_t *pcm = malloc(2 * block * sizeof *pcm);
  CHECK(file.data && pcm, "cannot read %s", module_path);
  copy = malloc(file.size);
  CHECK(copy, "out of memory");
  memcpy(copy, file.data, file.size);

  /* The error is filled with junk first, to show that a successful create clears both the code and
     the message. */
  fcreplay_error error = {12345, "stale"};
  player = fcreplay_create_from_memory(file.data, file.size, &error);
  CHECK(player, "create failed: %d %s", error.code, error.message);
  CHECK(error.code == FCREPLAY_OK && error.message[0] == '\0',
        "success leaves code %d and message \"%s\"", error.code, error.message);

  CHECK(fcreplay_render(player, pcm, block) == block, "first block short");
  CHECK(memcmp(copy, file.data, file.size) == 0, "the caller's bytes were changed");

  /* Overwriting the bytes and then freeing them would show up as wrong or silent renders if the
     player still read them. */
  memset(file.data, 0x5A, file.size);
  free(file.data);
  file.data = NULL;
  size_t sounding = 0;
  for (int i = 0; i < 20; ++i) {
    CHECK(fcreplay_render(player, pcm, block) == block, "block %d short", i);
    sounding += (size_t)any_sound(pcm, 2 * block);
  }
  /* More than 10 of the 20 blocks must have sound; quiet blocks are allowed. */
  CHECK(sounding > 10, "only %zu of 20 blocks have sound", sounding);
  result = NULL;
done:
  fcreplay_destroy(player);
  free(pcm);
  free(copy);
  free(file.data);
  return result;
}

/* A player made from the file renders exactly what one made from its bytes
 * renders, and the float render is the int16 render / 32768. */
static const char *file_memory_and_float_renders_agree(const char *module_path) {
  const char *result = why;
  fcreplay_player *from_file = NULL, *from_memory = NULL, *floats = NULL;
  bytes file = read_file(module_path);
  int16_t *a = malloc(2 * block * sizeof *a);
  int16_t *b = malloc(2 * block * sizeof *b);
  float *f = malloc(2 * block * sizeof *f);
  CHECK(file.data && a && b && f, "cannot read %s", module_path);
  from_file = fcreplay_create_from_file(module_path, NULL);
  from_memory = fcreplay_create_from_memory(file.data, file.size, NULL);
  /* Each player advances its own position, so the int16 comparison and the float render each need
     a separate player fed the same bytes. */
  floats = fcreplay_create_from_memory(file.data, file.size, NULL);
  CHECK(from_file && from_memory && floats, "create failed");
  for (int i = 0; i < 30; ++i) {
    /* Blocks of changing size, so block edges fall at different places. */
    size_t n = block - (size_t)(i * 97);
    CHECK(fcreplay_render(from_file, a, n) == n, "block %d short", i);
    CHECK(fcreplay_render(from_memory, b, n) == n, "block %d short", i);
    CHECK(fcreplay_render_float(floats, f, n) == n, "float block %d short", i);
    CHECK(memcmp(a, b, 2 * n * sizeof *a) == 0, "file and memory renders differ in block %d", i);
    /* The float sample must equal int16 / 32768 exactly, so the comparison uses ==. */
    for (size_t s = 0; s < 2 * n; ++s)
      CHECK(f[s] == (float)a[s] / 32768.0f, "float sample %zu of block %d is %g, not %d / 32768", s,
            i, (double)f[s], a[s]);
  }
  result = NULL;
done:
  fcreplay_destroy(from_file);
  fcreplay_destroy(from_memory);
  fcreplay_destroy(floats);
  free(a);
  free(b);
  free(f);
  free(file.data);
  return result;
}

/* With repeat count 0 the player renders exactly the first pass, as long as
 * the duration says, then 0 frames; restart starts it again. */
static const char *repeat_count_ends_the_song(const char *module_path) {
  const char *result = why;
  fcreplay_player *player = fcreplay_create_from_file(module_path, NULL);
  int16_t *pcm = malloc(2 * block * sizeof *pcm);
  CHECK(player && pcm, "create failed");
  CHECK(fcreplay_get_repeat_count(player) == -1, "default repeat count %d",
        fcreplay_get_repeat_count(player));
  /* -2 is refused, and the count stays as it was before the call. */
  CHECK(fcreplay_set_repeat_count(player, -2) == FCREPLAY_ERROR_INVALID_ARGUMENT,
        "repeat count -2 taken");
  CHECK(fcreplay_set_repeat_count(player, 0) == FCREPLAY_OK, "repeat count 0 refused");
  CHECK(fcreplay_get_repeat_count(player) == 0, "repeat count not kept");

  fcreplay_song_length length;
  CHECK(fcreplay_get_duration(player, 1, 3600, &length) == FCREPLAY_OK, "duration failed");
  /* The duration must agree with itself: frames is ticks × frames per tick, and seconds is frames
     divided by the sample rate. */
  CHECK(length.ends == 1 && length.frames == (uint64_t)length.ticks * FCREPLAY_FRAMES_PER_TICK &&
            length.seconds == (double)length.frames / FCREPLAY_SAMPLE_RATE,
        "duration ends %d, %u ticks, %llu frames, %g s", (int)length.ends, length.ticks,
        (unsigned long long)length.frames, length.seconds);

  uint64_t total = 0;
  size_t n;
  /* A block may come up short only once the song has ended, and the total must equal the duration
     exactly. */
  while ((n = fcreplay_render(player, pcm, block)) > 0) {
    total += n;
    CHECK(n == block || fcreplay_ended(player), "short block of %zu before the end", n);
    CHECK(total <= length.frames, "rendered past the duration");
  }
  CHECK(total == length.frames, "rendered %llu frames, the duration is %llu",
        (unsigned long long)total, (unsigned long long)length.frames);
  CHECK(fcreplay_ended(player) == 1, "not ended after the last frame");
  CHECK(fcreplay_render(player, pcm, block) == 0, "frames after the end");

  fcreplay_position position;
  CHECK(fcreplay_get_position(player, &position) == FCREPLAY_OK, "position failed");
  /* At the end, the position equals the duration and one pass has been made. */
  CHECK(position.frames == length.frames && position.passes == 1,
        "position at the end: %llu frames, %u passes", (unsigned long long)position.frames,
        position.passes);

  CHECK(fcreplay_restart(player, 0) == FCREPLAY_OK, "restart failed");
  CHECK(fcreplay_ended(player) == 0, "still ended after restart");
  CHECK(fcreplay_render(player, pcm, block) == block, "no frames after restart");
  result = NULL;
done:
  fcreplay_destroy(player);
  free(pcm);
  return result;
}

/* Restart, jump and seek take the steps of the track table and refuse the
 * others; the position and channel state follow. */
static const char *moving_in_the_song(const char *module_path) {
  const char *result = why;
  fcreplay_player *player = fcreplay_create_from_file(module_path, NULL);
  int16_t *pcm = malloc(2 * block * sizeof *pcm);
  CHECK(player && pcm, "create failed");
  uint32_t steps = fcreplay_track_steps(player);
  CHECK(steps > 1, "%u track steps", steps);

  /* Valid steps are 0 to steps-1, so `steps` itself is the first index out of range for all three
     moves. */
  CHECK(fcreplay_restart(player, steps) == FCREPLAY_ERROR_OUT_OF_RANGE, "restart past the end");
  CHECK(fcreplay_jump_to_step(player, steps) == FCREPLAY_ERROR_OUT_OF_RANGE, "jump past the end");
  CHECK(fcreplay_seek_step(player, steps) == FCREPLAY_ERROR_OUT_OF_RANGE, "seek past the end");

  fcreplay_position position;
  /* Restart puts the frame count back to 0 and the position at the given step. */
  CHECK(fcreplay_restart(player, 1) == FCREPLAY_OK, "restart at step 1");
  CHECK(fcreplay_get_position(player, &position) == FCREPLAY_OK && position.frames == 0 &&
            position.track_step == 1,
        "after restart at 1: %llu frames, step %u", (unsigned long long)position.frames,
        position.track_step);
  CHECK(fcreplay_jump_to_step(player, 1) == FCREPLAY_OK, "jump to step 1");

  CHECK(fcreplay_seek_frame(player, 3 * FCREPLAY_SAMPLE_RATE) == FCREPLAY_OK, "seek to 3 s");
  CHECK(fcreplay_get_position(player, &position) == FCREPLAY_OK &&
            position.frames == 3 * FCREPLAY_SAMPLE_RATE,
        "after seek to 3 s: %llu frames", (unsigned long long)position.frames);
  CHECK(fcreplay_render(player, pcm, block) == block, "no frames after seek");
  CHECK(any_sound(pcm, 2 * block), "silence 3 s into the song");

  /* The seek stops just before the tick that moves channel 0 to the step. */
  CHECK(fcreplay_seek_step(player, 1) == FCREPLAY_OK, "seek to step 1");
  /* The seek lands on a tick boundary after the start; one rendered tick later, the position
     reports step 1. */
  CHECK(fcreplay_get_position(player, &position) == FCREPLAY_OK && position.frames > 0 &&
            position.frames % FCREPLAY_FRAMES_PER_TICK == 0,
        "after seek to step 1: %llu frames", (unsigned long long)position.frames);
  CHECK(fcreplay_render(player, pcm, FCREPLAY_FRAMES_PER_TICK) == FCREPLAY_FRAMES_PER_TICK,
        "no frames after seek to step 1");
  CHECK(fcreplay_get_position(player, &position) == FCREPLAY_OK && position.track_step == 1,
        "a tick after seek to step 1: step %u", position.track_step);

  fcreplay_channel_state channel;
  /* Nothing is muted yet, and each channel's volume is at most 64. */
  for (uint32_t j = 0; j < FCREPLAY_CHANNELS; ++j)
    CHECK(fcreplay_get_channel(player, j, &channel) == FCREPLAY_OK && channel.muted == 0 &&
              channel.volume <= 64,
          "channel %u: muted %d, volume %u", j, channel.muted, channel.volume);
  CHECK(fcreplay_get_channel(player, FCREPLAY_CHANNELS, &channel) == FCREPLAY_ERROR_OUT_OF_RANGE,
        "channel 4 taken");
  result = NULL;
done:
  fcreplay_destroy(player);
  free(pcm);
  return result;
}

/* Mute, solo, stereo and volume keep what they are given within their
 * ranges and refuse the rest, leaving the setting as it was. */
static const char *settings_and_their_ranges(const char *module_path) {
  const char *result = why;
  fcreplay_player *player = fcreplay_create_from_file(module_path, NULL);
  int16_t *pcm = malloc(2 * block * sizeof *pcm);
  CHECK(player && pcm, "create failed");
  CHECK(fcreplay_get_mute_mask(player) == 0 && fcreplay_get_stereo(player) == 100 &&
            fcreplay_get_volume(player) == 100,
        "defaults: mute %u, stereo %d, volume %d", fcreplay_get_mute_mask(player),
        fcreplay_get_stereo(player), fcreplay_get_volume(player));

  /* 0x5 mutes channels 0 and 2. 0x10 sets a bit beyond the four channels, so it is refused and the
     mask stays 0x5. */
  CHECK(fcreplay_set_mute_mask(player, 0x5) == FCREPLAY_OK, "mute 0x5");
  CHECK(fcreplay_set_mute_mask(player, 0x10) == FCREPLAY_ERROR_INVALID_ARGUMENT, "mute 0x10");
  CHECK(fcreplay_get_mute_mask(player) == 0x5, "mute mask %#x", fcreplay_get_mute_mask(player));
  CHECK(fcreplay_solo(player, 2) == FCREPLAY_OK, "solo 2");
  /* Solo mutes every other channel: all bits but bit 2, which is 0xB. */
  CHECK(fcreplay_get_mute_mask(player) == 0xB, "solo 2 gives %#x", fcreplay_get_mute_mask(player));
  CHECK(fcreplay_solo(player, 4) == FCREPLAY_ERROR_OUT_OF_RANGE, "solo 4");
  CHECK(fcreplay_get_mute_mask(player) == 0xB, "solo 4 changed the mask");
  CHECK(fcreplay_render(player, pcm, block) == block, "render while muted");
  fcreplay_channel_state channel;
  /* A muted channel reports volume 0. */
  CHECK(fcreplay_get_channel(player, 0, &channel) == FCREPLAY_OK && channel.muted == 1 &&
            channel.volume == 0,
        "muted channel 0: muted %d, volume %u", channel.muted, channel.volume);

  /* From the rows, stereo accepts 0 to 100 and volume accepts 0 to 400; -1 is refused by both. */
  static const struct {
    int value, stereo_status, volume_status;
  } table[] = {
      {-1, FCREPLAY_ERROR_INVALID_ARGUMENT, FCREPLAY_ERROR_INVALID_ARGUMENT},
      {0, FCREPLAY_OK, FCREPLAY_OK},
      {50, FCREPLAY_OK, FCREPLAY_OK},
      {100, FCREPLAY_OK, FCREPLAY_OK},
      {101, FCREPLAY_ERROR_INVALID_ARGUMENT, FCREPLAY_OK},
      {400, FCREPLAY_ERROR_INVALID_ARGUMENT, FCREPLAY_OK},
      {401, FCREPLAY_ERROR_INVALID_ARGUMENT, FCREPLAY_ERROR_INVALID_ARGUMENT},
  };
  for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
    int stereo_before = fcreplay_get_stereo(player);
    int volume_before = fcreplay_get_volume(player);
    int s = fcreplay_set_stereo(player, table[i].value);
    int v = fcreplay_set_volume(player, table[i].value);
    CHECK(s == table[i].stereo_status && v == table[i].volume_status,
          "%d: stereo status %d, volume status %d", table[i].value, s, v);
    /* After a refusal the setting must still hold its previous value; after acceptance, the new
       one. */
    int stereo_now = s == FCREPLAY_OK ? table[i].value : stereo_before;
    int volume_now = v == FCREPLAY_OK ? table[i].value : volume_before;
    CHECK(fcreplay_get_stereo(player) == stereo_now && fcreplay_get_volume(player) == volume_now,
          "%d: stereo %d, volume %d", table[i].value, fcreplay_get_stereo(player),
          fcreplay_get_volume(player));
  }
  result = NULL;
done:
  fcreplay_destroy(player);
  free(pcm);
  return result;
}

/* Details of the intact module, and the damage of a cut copy of it. */
static const char *details_and_damage(const char *module_path) {
  const char *result = why;
  fcreplay_player *player = NULL, *cut = NULL;
  bytes file = read_file(module_path);
  CHECK(file.data, "cannot read %s", module_path);
  player = fcreplay_create_from_memory(file.data, file.size, NULL);
  CHECK(player, "create failed");

  fcreplay_details details;
  /* The struct is filled with 0xA5 so that fields left unwritten by the call would stand out. */
  memset(&details, 0xA5, sizeof details);
  CHECK(fcreplay_get_details(player, &details) == FCREPLAY_OK, "details failed");
  CHECK(details.variant == FCREPLAY_VARIANT_SMOD, "variant %d", (int)details.variant);
  CHECK(details.file_size == file.size, "file size %u of %zu", details.file_size, file.size);
  CHECK(details.track_steps == fcreplay_track_steps(player) && details.track_steps > 0,
        "track steps %u and %u", details.track_steps, fcreplay_track_steps(player));
  CHECK(details.start_step == 0 && details.start_speed > 0, "start step %u, speed %u",
        details.start_step, details.start_speed);
  uint32_t in_use = 0;
  /* There are 80 waveform slots. The count of non-zero lengths must match waveforms_in_use. */
  for (int w = 0; w < 80; ++w)
    in_use += details.waveform_lengths[w] > 0;
  CHECK(in_use == details.waveforms_in_use && in_use > 0, "%u waveforms in use, counted %u",
        details.waveforms_in_use, in_use);
  for (int s = 0; s < 10; ++s)
    CHECK(details.samples[s].pack <= 1, "sample %d pack flag %u", s, details.samples[s].pack);

  fcreplay_damage damage;
  CHECK(fcreplay_damage_count(player) == 0, "%zu damaged sections in the intact module",
        fcreplay_damage_count(player));
  CHECK(fcreplay_get_damage(player, 0, &damage) == FCREPLAY_ERROR_OUT_OF_RANGE,
        "damage 0 of an intact module");

  /* The first two thirds of the file: a truncated module still plays. */
  cut = fcreplay_create_from_memory(file.data, file.size * 2 / 3, NULL);
  /* The truncated image still makes a player, and its damage is reported instead of the create
     being refused. */
  CHECK(cut, "the cut module was refused");
  size_t count = fcreplay_damage_count(cut);
  CHECK(count > 0, "no damage in the cut module");
  for (size_t i = 0; i < count; ++i) {
    memset(&damage, 0, sizeof damage);
    CHECK(fcreplay_get_damage(cut, i, &damage) == FCREPLAY_OK, "damage %zu failed", i);
    /* Every damage entry names a section from header to waveforms, a positive number of missing
       bytes, and text that mentions "past the end". */
    CHECK(damage.section >= FCREPLAY_SECTION_HEADER &&
              damage.section <= FCREPLAY_SECTION_WAVEFORMS && damage.bytes_missing > 0 &&
              strlen(damage.text) > 10 && strstr(damage.text, "past the end"),
          "damage %zu: section %d, %llu bytes, \"%s\"", i, (int)damage.section,
          (unsigned long long)damage.bytes_missing, damage.text);
  }
  CHECK(fcreplay_get_damage(cut, count, &damage) == FCREPLAY_ERROR_OUT_OF_RANGE,
        "damage past the last");
  int16_t pcm[2 * 256];
  CHECK(fcreplay_render(cut, pcm, 256) == 256, "the cut module does not render");
  result = NULL;
done:
  fcreplay_destroy(player);
  fcreplay_destroy(cut);
  free(file.data);
  return result;
}

/* Every way of failing to create a player: a code, a message, no player. */
static const char *create_errors(const char *module_path) {
  const char *result = why;
  (void)module_path;
  /* The array is 64 bytes; the bytes after the text are zero. */
  static const unsigned char not_module[64] = "This is a text file, not a Future Composer module.";
  unsigned char *huge = NULL;
  fcreplay_player *player = NULL;
  fcreplay_error error;

  /* A null path, an empty path, a path that does not exist, and a directory. */
  static const struct {
    const char *path;
    int status;
  } files[] = {
      {NULL, FCREPLAY_ERROR_INVALID_ARGUMENT},
      {"", FCREPLAY_ERROR_INVALID_ARGUMENT},
      {"/nonexistent/fcreplay/song.fc", FCREPLAY_ERROR_FILE},
      {"/", FCREPLAY_ERROR_FILE},
  };
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
    /* error is filled with 0x7F, so the message must be written and terminated inside the array by
       the failing call itself. */
    memset(&error, 0x7F, sizeof error);
    player = fcreplay_create_from_file(files[i].path, &error);
    CHECK(!player, "a player from \"%s\"", files[i].path ? files[i].path : "(null)");
    CHECK(error.code == files[i].status, "\"%s\": code %d, not %d",
          files[i].path ? files[i].path : "(null)", error.code, files[i].status);
    CHECK(memchr(error.message, '\0', sizeof error.message) && error.message[0] != '\0',
          "\"%s\": no message", files[i].path ? files[i].path : "(null)");
    /* No error structure: still no crash and no player. */
    CHECK(!fcreplay_create_from_file(files[i].path, NULL), "a player without error structure");
  }

  /* This buffer is one byte over the module limit and begins with the SMOD tag; the expected code
     is TOO_LARGE. */
  huge = calloc(FCREPLAY_MAX_MODULE_BYTES + 1, 1);
  CHECK(huge, "out of memory");
  memcpy(huge, "SMOD", 4);
  static const struct {
    const char *what;
    size_t size;
    int status;
  } images[] = {
      {"null data", 64, FCREPLAY_ERROR_INVALID_ARGUMENT},
      {"text", sizeof not_module, FCREPLAY_ERROR_NOT_MODULE},
      {"too large", FCREPLAY_MAX_MODULE_BYTES + 1, FCREPLAY_ERROR_TOO_LARGE},
  };
  for (size_t i = 0; i < sizeof images / sizeof images[0]; ++i) {
    /* Row 0 passes null data with a nonzero size, row 1 the text, row 2 the oversized buffer. */
    const void *data = i == 0 ? NULL : i == 1 ? (const void *)not_module : (const void *)huge;
    memset(&error, 0x7F, sizeof error);
    player = fcreplay_create_from_memory(data, images[i].size, &error);
    CHECK(!player, "a player from %s", images[i].what);
    CHECK(error.code == images[i].status, "%s: code %d, not %d", images[i].what, error.code,
          images[i].status);
    CHECK(memchr(error.message, '\0', sizeof error.message) && error.message[0] != '\0',
          "%s: no message", images[i].what);
  }
  CHECK(strcmp(fcreplay_status_text(FCREPLAY_ERROR_NOT_MODULE), "not a Future Composer module") ==
            0,
        "status text \"%s\"", fcreplay_status_text(FCREPLAY_ERROR_NOT_MODULE));
  /* A code with no text of its own maps to "unknown status". */
  CHECK(strcmp(fcreplay_status_text(12345), "unknown status") == 0, "unknown status text");
  result = NULL;
done:
  fcreplay_destroy(player);
  free(huge);
  return result;
}

/* Null players and null buffers: no crash, and the documented answers. */
static const char *null_arguments(const char *module_path) {
  const char *result = why;
  fcreplay_player *player = fcreplay_create_from_file(module_path, NULL);
  int16_t pcm[2 * 16];
  float fpcm[2 * 16];
  fcreplay_position position;
  fcreplay_channel_state channel;
  fcreplay_song_length length;
  fcreplay_details details;
  fcreplay_damage damage;
  CHECK(player, "create failed");

  /* Destroying null must not crash. */
  fcreplay_destroy(NULL);
  CHECK(fcreplay_render(NULL, pcm, 16) == 0 && fcreplay_render_float(NULL, fpcm, 16) == 0,
        "render without a player");
  CHECK(fcreplay_render(player, NULL, 16) == 0 && fcreplay_render_float(player, NULL, 16) == 0,
        "render into no buffer");
  CHECK(fcreplay_render(player, pcm, 0) == 0, "render of 0 frames");
  /* Without a player, getters answer 0, ended answers 1, and setters answer INVALID_ARGUMENT. */
  CHECK(fcreplay_set_repeat_count(NULL, 0) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_repeat_count(NULL) == 0 && fcreplay_ended(NULL) == 1,
        "repeat count without a player");
  CHECK(fcreplay_get_position(NULL, &position) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_position(player, NULL) == FCREPLAY_ERROR_INVALID_ARGUMENT,
        "position");
  CHECK(fcreplay_get_channel(NULL, 0, &channel) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_channel(player, 0, NULL) == FCREPLAY_ERROR_INVALID_ARGUMENT,
        "channel");
  CHECK(fcreplay_restart(NULL, 0) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_jump_to_step(NULL, 0) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_seek_step(NULL, 0) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_seek_frame(NULL, 0) == FCREPLAY_ERROR_INVALID_ARGUMENT,
        "moves without a player");
  CHECK(fcreplay_get_duration(NULL, 1, 60, &length) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_duration(player, 1, 60, NULL) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_duration_from_start(NULL, 1, 60, &length) ==
                FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_duration_from_start(player, 1, 60, NULL) ==
                FCREPLAY_ERROR_INVALID_ARGUMENT,
        "duration");
  CHECK(fcreplay_get_details(NULL, &details) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_details(player, NULL) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_track_steps(NULL) == 0,
        "details");
  CHECK(fcreplay_damage_count(NULL) == 0 &&
            fcreplay_get_damage(NULL, 0, &damage) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_damage(player, 0, NULL) == FCREPLAY_ERROR_INVALID_ARGUMENT,
        "damage");
  CHECK(fcreplay_set_mute_mask(NULL, 1) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_mute_mask(NULL) == 0 &&
            fcreplay_solo(NULL, 0) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_set_stereo(NULL, 50) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_stereo(NULL) == 0 &&
            fcreplay_set_volume(NULL, 50) == FCREPLAY_ERROR_INVALID_ARGUMENT &&
            fcreplay_get_volume(NULL) == 0,
        "settings without a player");
  /* The player is untouched by all of the above. */
  CHECK(fcreplay_render(player, pcm, 16) == 16, "the player no longer renders");
  result = NULL;
done:
  fcreplay_destroy(player);
  return result;
}

/* The header's version macros name the library that is linked. */
static const char *version_matches_the_library(const char *module_path) {
  const char *result = why;
  (void)module_path;
  char text[32];
  snprintf(text, sizeof text, "%d.%d.%d", FCREPLAY_VERSION_MAJOR, FCREPLAY_VERSION_MINOR,
           FCREPLAY_VERSION_PATCH);
  /* Both the dotted string and the packed number must match the macros of the header this file was
     compiled against. */
  CHECK(strcmp(fcreplay_version_string(), text) == 0, "library \"%s\", header \"%s\"",
        fcreplay_version_string(), text);
  CHECK(fcreplay_version() == FCREPLAY_VERSION_NUMBER, "library %u, header %d", fcreplay_version(),
        FCREPLAY_VERSION_NUMBER);
  result = NULL;
done:
  return result;
}

/* Returns a static table of names and functions, with its length written to *count. Each function
   takes the module path and returns NULL on success, or the failure text, which is overwritten by
   the next failure. */
const capi_check *capi_checks(size_t *count) {
  static const capi_check checks[] = {
      {"FromMemoryCopiesTheModule", from_memory_copies_the_module},
      {"FileMemoryAndFloatRendersAgree", file_memory_and_float_renders_agree},
      {"RepeatCountEndsTheSong", repeat_count_ends_the_song},
      {"MovingInTheSong", moving_in_the_song},
      {"SettingsAndTheirRanges", settings_and_their_ranges},
      {"DetailsAndDamage", details_and_damage},
      {"CreateErrors", create_errors},
      {"NullArguments", null_arguments},
      {"VersionMatchesTheLibrary", version_matches_the_library},
  };
  *count = sizeof checks / sizeof checks[0];
  return checks;
}

/* Reports the C standard this file was compiled with, so a caller can check that it is C11 or
   later. */
long capi_checks_c_standard(void) { return __STDC_VERSION__; }
