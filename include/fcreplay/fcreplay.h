/* fcreplay: Amiga Future Composer (SMOD and FC14) module replay, C API.
 *
 * Plain C (C89 types plus <stdint.h>), usable from C, from C++ and through
 * foreign function interfaces such as Python's ctypes. It is a thin layer over
 * the C++ API in <fcreplay/fcreplay.hpp>; the C++ header documents the
 * behaviour in full, this one names the C entry points and what differs.
 *
 * The replay engine models the Amiga replay routine and the Amiga sound
 * hardware and renders 16-bit stereo PCM at 44100 frames per second (or at
 * another rate from 8000 to 192000, fcreplay_set_sample_rate), two signed
 * 16-bit samples per frame, left first, in the machine's byte order.
 *
 * A player (fcreplay_player) holds one module and everything needed to play
 * it, including a copy of the module's bytes. Any number of players may exist
 * at once.
 *
 * Threads: a player is used by one thread at a time, calls that take a const
 * player included (they put the file's bytes back into the player's one copy
 * of the module). The calls marked "live" (fcreplay_get_position,
 * fcreplay_get_channel, fcreplay_get_details, fcreplay_track_steps,
 * fcreplay_damage_count, fcreplay_get_damage and the settings: mute, solo,
 * stereo, volume, render model, LED filter) are the exception: they may be
 * made from a second thread while another thread renders (a sound output thread, say). Different
 * players are independent and may be used from different threads at the same time. fcreplay_destroy
 * must not run while any other call on the same player does.
 *
 * Errors: no call prints anything, and no call crashes on a null player or a
 * null buffer. Calls that return an int status return FCREPLAY_OK (0) or one
 * of the negative FCREPLAY_ERROR_ codes; calls that return a count or a
 * setting return 0 for a null player. An exception of the C++ runtime (out of
 * memory) never leaves the library: it becomes FCREPLAY_ERROR_NO_MEMORY.
 *
 * Typical use:
 *
 *   fcreplay_error error;
 *   fcreplay_player *player = fcreplay_create_from_file("song.fc", &error);
 *   if (!player) {
 *     fprintf(stderr, "song.fc: %s\n", error.message);
 *     return 1;
 *   }
 *   fcreplay_set_repeat_count(player, 0);     (one pass, then the end)
 *   int16_t pcm[2 * 4096];
 *   size_t frames;
 *   while ((frames = fcreplay_render(player, pcm, 4096)) > 0)
 *     consume(pcm, frames);
 *   fcreplay_destroy(player);
 *
 * Song passes, the repeat count and the positions count as described at the
 * top of <fcreplay/fcreplay.hpp>.
 */
#ifndef FCREPLAY_FCREPLAY_H
#define FCREPLAY_FCREPLAY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header: "major.minor.patch", and as one number
 * major * 10000 + minor * 100 + patch. fcreplay_version() gives the version
 * of the library actually linked. */
#define FCREPLAY_VERSION_MAJOR 0
#define FCREPLAY_VERSION_MINOR 1
#define FCREPLAY_VERSION_PATCH 0
#ifndef FCREPLAY_VERSION_NUMBER /* the library's own build passes the same number */
#define FCREPLAY_VERSION_NUMBER                                                                    \
  (FCREPLAY_VERSION_MAJOR * 10000 + FCREPLAY_VERSION_MINOR * 100 + FCREPLAY_VERSION_PATCH)
#endif

/* Output format. */
#define FCREPLAY_TICKS_PER_SECOND 50
/* Output rates (fcreplay_set_sample_rate): any whole number of frames per
 * second from FCREPLAY_MIN_SAMPLE_RATE to FCREPLAY_MAX_SAMPLE_RATE, 44100
 * unless told otherwise. 50 ticks per second of song time at every rate:
 * after N ticks exactly floor(N * rate / 50) frames. The exact model is
 * bit-exact to the replay model only at 44100 Hz. */
#define FCREPLAY_DEFAULT_SAMPLE_RATE 44100
#define FCREPLAY_MIN_SAMPLE_RATE 8000
#define FCREPLAY_MAX_SAMPLE_RATE 192000
/* Earlier names: the default rate and its frames per tick, not the rate a
 * player is set to. */
#define FCREPLAY_SAMPLE_RATE FCREPLAY_DEFAULT_SAMPLE_RATE
#define FCREPLAY_FRAMES_PER_TICK 882
#define FCREPLAY_CHANNELS 4 /* replay channels; the output is always stereo */
/* Module images larger than this are refused. */
#define FCREPLAY_MAX_MODULE_BYTES (16u << 20)

/* "x.y.z" of the library linked, and the same as one number. */
const char *fcreplay_version_string(void);
uint32_t fcreplay_version(void);

/* ------------------------------------------------------------------------
 * Status codes (the values of fcreplay::Status) */

enum fcreplay_status {
  FCREPLAY_OK = 0,
  FCREPLAY_ERROR_FILE = -1,             /* the file cannot be opened, sized or read */
  FCREPLAY_ERROR_NO_MEMORY = -2,        /* out of memory */
  FCREPLAY_ERROR_NOT_MODULE = -3,       /* neither an SMOD nor an FC14 module */
  FCREPLAY_ERROR_TOO_LARGE = -4,        /* larger than FCREPLAY_MAX_MODULE_BYTES */
  FCREPLAY_ERROR_INVALID_ARGUMENT = -5, /* a null pointer, an empty path, a value out of range */
  FCREPLAY_ERROR_OUT_OF_RANGE = -6,     /* a track step or channel that does not exist */
  FCREPLAY_ERROR_NOT_LOADED = -7,       /* the player holds no module */
  FCREPLAY_ERROR_NO_TRACK_STEP = -8     /* nothing to play: the track table holds no step,
                                           or no step the song reaches names a pattern
                                           inside the file */
};

/* A short constant text for a status code ("ok", "file error", ...); never
 * null, "unknown status" for a code not listed above. */
const char *fcreplay_status_text(int code);

/* What a failed create reports: the code and a one-line message (no trailing
 * period, always terminated, cut to fit). */
typedef struct fcreplay_error {
  int code;
  char message[256];
} fcreplay_error;

/* ------------------------------------------------------------------------
 * Telling modules from other files */

enum fcreplay_variant {
  FCREPLAY_VARIANT_NONE = 0,
  FCREPLAY_VARIANT_SMOD = 1,
  FCREPLAY_VARIANT_FC14 = 2
};

typedef struct fcreplay_probe_result {
  int variant;    /* enum fcreplay_variant */
  int confidence; /* 0: not a module (or nothing to play, or too large); 1-100 */
} fcreplay_probe_result;

/* Tells from the first `size` bytes of a file at `data` and the file's size
 * (`file_size`, 0 when unknown) whether it is a module this library plays,
 * without allocating and without reading past `size`. Confidence: 0 not a
 * module, a module with nothing to play or one larger than
 * FCREPLAY_MAX_MODULE_BYTES; 10 the tag, but too few bytes to read the header;
 * 50 the header read and the track table holds steps, but not every section
 * checked against the file, or some reaching past its end (a truncated module,
 * which still plays); 100 the file's size known, every section inside the
 * file and a reachable step naming a pattern inside it. The creation calls
 * accept exactly the whole files (data, size, size) rated above 0. A null
 * `data` rates 0. Needs no player; any thread may call it at any time. */
fcreplay_probe_result fcreplay_probe(const void *data, size_t size, uint64_t file_size);

/* The file name extensions modules usually have, without the dot, in lower
 * case ("fc", "fc13", "fc14", "smod"), ended by a null pointer. */
const char *const *fcreplay_extensions(void);

/* ------------------------------------------------------------------------
 * Creating and destroying */

typedef struct fcreplay_player fcreplay_player;

/* A player for the module file at `path`, or for the module image of `size`
 * bytes at `data` (copied: the caller's bytes are never changed and may be
 * freed at once), with the song started at track step 0. Returns null when
 * the module cannot be loaded; then `*error` (when `error` is not null) says
 * why. On success `*error` holds FCREPLAY_OK and an empty message. */
fcreplay_player *fcreplay_create_from_file(const char *path, fcreplay_error *error);
fcreplay_player *fcreplay_create_from_memory(const void *data, size_t size, fcreplay_error *error);

/* Frees the player and everything it holds. A null player is ignored. */
void fcreplay_destroy(fcreplay_player *player);

/* ------------------------------------------------------------------------
 * Rendering */

/* Renders up to `frame_count` frames into `frames` (2 * frame_count samples,
 * left first) and returns how many it rendered: frame_count, fewer when the
 * repeat count ends the song in this call, 0 at the end. Returns 0 and writes
 * nothing for a null player or null `frames`. */
size_t fcreplay_render(fcreplay_player *player, int16_t *frames, size_t frame_count);
/* The same as floats. In the exact model each is the 16-bit sample / 32768,
 * in [-1, 1). In the band-limited models (a500, a1200) each is the analogue
 * stage's output / 32768 before it is rounded to 16 bits, with the stereo and
 * volume settings applied in floating point and nothing clipped: at volume
 * 100 within [-0.75, 0.75] (the two voices of a side reach 0.5, and the
 * band-limited steps and the filters overshoot a jump by less than a fifth of
 * it), at volume v within v / 100 times that. At stereo 100 and volume 100
 * the 16-bit render of the same frames is this output x 32768 rounded half up
 * and clipped; otherwise the 16-bit render rounds after the filters, after
 * the stereo blend and after the volume, and differs from the scaled float by
 * those roundings (at most (1 + v / 100) / 2 units at stereo 100,
 * 1 / 2 + v / 100 otherwise) where it does not clip. */
size_t fcreplay_render_float(fcreplay_player *player, float *frames, size_t frame_count);

/* Stems: renders the mix into `mix` exactly as fcreplay_render does and, in
 * the same pass over the same frames, channel j + 1 as it sits in that mix
 * into stems[j] (2 * frame_count samples each): the same stereo width, volume,
 * render model, LED filter and rate. Where the mix does not clip, the four
 * channels' 16-bit samples add up to the mix's exactly in every model (each
 * channel within one unit of its own value: the units that rounding loses go
 * to the channels nearest to them); the float channels add up to the float
 * mix exactly in the exact model and within float rounding (below 1e-5) in
 * the band-limited ones. Returns the frames rendered, as fcreplay_render
 * does; 0 for a null player or buffer. */
size_t fcreplay_render_stems(fcreplay_player *player, int16_t *mix, int16_t *const stems[4],
                             size_t frame_count);
size_t fcreplay_render_stems_float(fcreplay_player *player, float *mix, float *const stems[4],
                                   size_t frame_count);

/* Passes to play after the first: -1 (the default) loops for ever; n >= 0
 * ends the song after n + 1 passes, counted from the creation, restart or
 * seek. Values below -1 are refused (FCREPLAY_ERROR_INVALID_ARGUMENT). */
int fcreplay_set_repeat_count(fcreplay_player *player, int count);
int fcreplay_get_repeat_count(const fcreplay_player *player);
/* 1 once the repeat count has ended the song (and for a null player), else 0. */
int fcreplay_ended(const fcreplay_player *player);

/* ------------------------------------------------------------------------
 * Position (live: consistent snapshots, safe while another thread renders) */

typedef struct fcreplay_position {
  uint64_t frames;     /* frames rendered since the creation, restart or seek
                          (a seek counts from the song's start), at the
                          player's rate; after a rate change, the song time
                          in frames of the new rate */
  uint32_t ticks;      /* engine ticks run since then */
  uint32_t passes;     /* song passes completed */
  uint32_t track_step; /* channel 0's track step */
  int32_t row;         /* channel 0's row in its pattern, -1 before the first */
  uint32_t speed;      /* ticks per row */
} fcreplay_position;

/* One replay channel after the last tick, for visualisers. */
typedef struct fcreplay_channel_state {
  uint16_t period;     /* the voice's period (Amiga clock cycles per byte) */
  uint16_t volume;     /* the voice's mix volume, 0-64 (0 when muted) */
  uint8_t note;        /* last note byte of the pattern (0-127), 0 before any */
  uint8_t muted;       /* 1 when the channel is muted */
  int32_t sound;       /* sound last selected: 0-9 samples, 10-89 waveforms, -1 none */
  int32_t instrument;  /* volume sequence of the last note, -1 none */
  uint32_t track_step; /* the channel's own track step */
  int32_t row;         /* the channel's row, -1 before the first */
} fcreplay_channel_state;

int fcreplay_get_position(const fcreplay_player *player, fcreplay_position *position);

/* One replay channel with everything fcreplay::ChannelState tells, in a
 * struct that may grow: the caller sets `size` to sizeof(fcreplay_channel_info)
 * of its header before the call, and the library fills the fields it knows up
 * to that size and leaves the rest (fields that a later version adds go at the
 * end). A size below this version's is refused (INVALID_ARGUMENT). */
typedef struct fcreplay_channel_info {
  uint32_t size;         /* set by the caller: sizeof(fcreplay_channel_info) */
  uint16_t period;       /* the voice's period (Amiga clock cycles per byte) */
  uint16_t volume;       /* the voice's mix volume, 0-64 (0 when muted) */
  uint8_t note;          /* last note byte of the pattern (0-127), 0 before any */
  uint8_t muted;         /* 1 when the channel is muted */
  uint16_t freq_seq_pos; /* the place in the frequency sequence the next tick reads */
  int32_t sound;         /* sound last selected: 0-9 samples, 10-89 waveforms, -1 none */
  int32_t instrument;    /* volume sequence of the last note, -1 none */
  uint32_t track_step;   /* the channel's own track step */
  int32_t row;           /* the channel's row, -1 before the first */
  int32_t freq_seq;      /* the frequency sequence running, -1 the silent one */
  int32_t vol_seq;       /* the volume sequence running, -1 the silent one */
  uint16_t vol_seq_pos;  /* the place in its envelope (after the 5-byte head) */
  uint16_t reserved;     /* 0 */
} fcreplay_channel_info;
/* `channel` 0-3; FCREPLAY_ERROR_OUT_OF_RANGE for another. */
int fcreplay_get_channel(const fcreplay_player *player, uint32_t channel,
                         fcreplay_channel_state *state);
/* The same with the sequence fields. Live, as fcreplay_get_channel. */
int fcreplay_get_channel_info(const fcreplay_player *player, uint32_t channel,
                              fcreplay_channel_info *info);

/* The message (one line, no trailing period) of the last call on `player`
 * among fcreplay_restart, fcreplay_jump_to_step, fcreplay_seek_step and
 * fcreplay_seek_frame that failed, as the C++ API's Result gives it; "" when
 * none has failed, and for a null player. Valid until the next such call or
 * fcreplay_destroy. Not live. */
const char *fcreplay_last_error(const fcreplay_player *player);

/* ------------------------------------------------------------------------
 * Moving in the song (FCREPLAY_ERROR_OUT_OF_RANGE for a step beyond the track
 * table, or one the song never reaches) */

/* Starts the song again at track step `step` as the engine's own start does:
 * at the speed byte of that step (3 when it is 0), all voices silent. */
int fcreplay_restart(fcreplay_player *player, uint32_t step);
/* Starts at track step `step` keeping the speed in force when the step has no
 * speed byte of its own: a jump within a playing song. */
int fcreplay_jump_to_step(fcreplay_player *player, uint32_t step);
/* Goes to the point where the song, played from step 0, first reaches track
 * step `step`, with the sound as it is there. */
int fcreplay_seek_step(fcreplay_player *player, uint32_t step);
/* Goes to song time `frame` from the start of the song, with the sound as it
 * is there. It renders from the player's last checkpoint before `frame`:
 * checkpoints lie every 10 s of the song time that renders and seeks have
 * played through (Player::seekFrame in fcreplay.hpp tells their rules and
 * memory). */
int fcreplay_seek_frame(fcreplay_player *player, uint64_t frame);
/* A seek in slices (Player::seekBegin and seekContinue in fcreplay.hpp), for
 * an audio thread that must never stall: fcreplay_seek_begin checks `frame`
 * as fcreplay_seek_frame does and sets the seek up (FCREPLAY_OK or a negative
 * code, with its message in fcreplay_last_error); each fcreplay_seek_continue
 * moves it on by at most `max_song_frames` frames of song time and returns 1
 * once the player stands exactly where fcreplay_seek_frame(frame) would have
 * put it (also when no seek is pending), 0 while there is more to do, or a
 * negative code. While a seek is pending, rendering renders nothing (returns
 * 0). */
int fcreplay_seek_begin(fcreplay_player *player, uint64_t frame);
int fcreplay_seek_continue(fcreplay_player *player, uint64_t max_song_frames);

/* ------------------------------------------------------------------------
 * Memory (Player's "Memory" in fcreplay.hpp): a player that neither seeks nor
 * renders stems holds the module's image and at most 64 KiB beside it; stems
 * add about 140 KiB at their first render (or fcreplay_reserve_stems);
 * checkpoints take at most the checkpoint budget, FCREPLAY_DEFAULT_CHECKPOINT_BUDGET
 * unless set, made by the first seek that needs them or all at once by
 * fcreplay_reserve_checkpoints. Rendering never allocates. A budget of 0 keeps
 * no checkpoints. Each returns FCREPLAY_OK or a negative code, with its
 * message in fcreplay_last_error. */
#define FCREPLAY_DEFAULT_CHECKPOINT_BUDGET (512u * 1024u)
int fcreplay_set_checkpoint_budget(fcreplay_player *player, size_t bytes);
/* The budget; 0 for a null player. */
size_t fcreplay_get_checkpoint_budget(const fcreplay_player *player);
int fcreplay_reserve_checkpoints(fcreplay_player *player);
int fcreplay_reserve_stems(fcreplay_player *player);
/* The bytes the player holds on the heap now; 0 for a null player. */
size_t fcreplay_memory_use(const fcreplay_player *player);

/* ------------------------------------------------------------------------
 * The module */

typedef struct fcreplay_song_length {
  int32_t ends;    /* 0: no pass end within the cap ("endless") */
  uint32_t ticks;  /* ticks up to the end of the requested passes */
  uint64_t frames; /* floor(ticks * rate / 50) at the player's rate: ticks * 882 at 44100 */
  double seconds;  /* frames / the player's rate */
} fcreplay_song_length;

/* Length of the first `passes` passes from step 0 (or, for the _from_start
 * form, from the step the engine last started at), found without disturbing
 * the playing song; gives up after `cap_seconds` of song time in all, however
 * many passes are asked for (ends = 0); caps above 86400 count as 86400.
 * 0 passes end at once (ends = 1, 0 ticks). Not live. */
int fcreplay_get_duration(const fcreplay_player *player, uint32_t passes, uint32_t cap_seconds,
                          fcreplay_song_length *length);
int fcreplay_get_duration_from_start(const fcreplay_player *player, uint32_t passes,
                                     uint32_t cap_seconds, fcreplay_song_length *length);

typedef struct fcreplay_sample_info {
  uint16_t length;        /* words */
  uint16_t repeat_offset; /* bytes */
  uint16_t repeat_length; /* words */
  uint8_t pack;           /* 1: the data begins with "SSMP", a pack of sub-samples */
} fcreplay_sample_info;

typedef struct fcreplay_details {
  int32_t variant;      /* enum fcreplay_variant */
  uint32_t file_size;   /* bytes of the module file */
  uint32_t track_steps; /* track table length / 13 */
  uint32_t start_step;  /* the step the engine last started at */
  uint32_t start_speed; /* the speed the engine started with there */
  uint32_t patterns;    /* pattern section length / 64 */
  uint32_t freq_seqs;
  uint32_t vol_seqs;
  fcreplay_sample_info samples[10];
  /* Waveforms 0-79 (sound numbers 10-89): lengths in words. */
  uint16_t waveform_lengths[80];
  uint32_t waveforms_in_use; /* waveforms with a length above 0 */
} fcreplay_details;

int fcreplay_get_details(const fcreplay_player *player, fcreplay_details *details);

/* The module file's bytes as loaded, `*size` of them (null and 0 when nothing
 * is loaded or for a null player or `size`). They are the bytes the player
 * plays: valid until the next call that renders, starts, seeks, searches
 * (duration) or destroys the player. Not live. */
const uint8_t *fcreplay_get_file_bytes(fcreplay_player *player, size_t *size);
/* Track steps of the module; 0 for a null player. */
uint32_t fcreplay_track_steps(const fcreplay_player *player);

/* Damage: sections that the module's header declares and the song uses that
 * reach past the end of the file, as in a truncated file. An intact module
 * has none. A damaged module still plays: bytes beyond the end read as 0. */
enum fcreplay_section {
  FCREPLAY_SECTION_HEADER = 0,
  FCREPLAY_SECTION_TRACK_TABLE = 1,
  FCREPLAY_SECTION_PATTERNS = 2,
  FCREPLAY_SECTION_FREQ_SEQS = 3,
  FCREPLAY_SECTION_VOL_SEQS = 4,
  FCREPLAY_SECTION_SAMPLES = 5,
  FCREPLAY_SECTION_WAVEFORMS = 6
};

typedef struct fcreplay_damage {
  int32_t section;        /* enum fcreplay_section */
  uint64_t bytes_missing; /* bytes past the end of the file */
  char text[256];         /* e.g. "the sample data reaches 9 bytes past the end of the
                             file"; terminated, cut to fit */
} fcreplay_damage;

/* The number of damaged sections; 0 for an intact module or a null player. */
size_t fcreplay_damage_count(const fcreplay_player *player);
/* Damaged section `index` (0 to count - 1); FCREPLAY_ERROR_OUT_OF_RANGE past
 * the last. */
int fcreplay_get_damage(const fcreplay_player *player, size_t index, fcreplay_damage *damage);

/* ------------------------------------------------------------------------
 * Loop points (fcreplay::Player::loop in the C++ header): the song's complete
 * state is compared at every pass end with its state at the pass ends
 * before; the first that comes back starts the loop, and from
 * there the exact model's frames repeat every loop_frames frames for ever.
 * The search runs at the player's output rate; the frames are frames of it. */

typedef struct fcreplay_song_loop {
  uint8_t ends;  /* 0: fewer than two passes end within the search */
  uint8_t exact; /* 1: the state repeats, the loop is exact; 0: no repetition
                    within the search, the loop is the second pass */
  uint64_t intro_frames;
  uint64_t loop_frames;
  uint32_t intro_passes;
  uint32_t loop_passes;
} fcreplay_song_loop;

/* The default bound: the first 16 pass ends, at most an hour of song time. */
#define FCREPLAY_LOOP_SEARCH_PASSES 16
#define FCREPLAY_LOOP_SEARCH_SECONDS 3600

/* The loop of the song from step 0 (from_start 0) or from the step the engine
 * last started at (from_start 1), searched up to `max_passes` pass ends or
 * `cap_seconds` of song time; it always returns. Does not touch the playing
 * song. */
int fcreplay_get_loop(const fcreplay_player *player, int from_start, uint32_t max_passes,
                      uint32_t cap_seconds, fcreplay_song_loop *loop);

/* ------------------------------------------------------------------------
 * Sound data: the bytes of the module's samples, sample pack entries and
 * waveforms (fcreplay::Player::sounds in the C++ header) */

typedef struct fcreplay_sound_data {
  uint32_t sound;     /* sound number: 0-9 a sample, 10-89 a waveform */
  int32_t pack_entry; /* 0-19: an entry of the sample pack in sample `sound`;
                         -1 for a sample or waveform itself */
  uint8_t built_in;   /* 1: a built-in waveform of SMOD modules, not in the file */
  uint32_t offset;    /* offset of the first byte in the file (0 if built in) */
  /* The bytes as the file holds them (8-bit two's complement), cut at the end
   * of the file. They stay valid until the next call that renders, starts,
   * seeks, searches or loads (built-in ones for ever). */
  const uint8_t *bytes;
  size_t size;
  uint32_t declared_bytes; /* 2 x the length in words the module declares */
  uint32_t repeat_offset;  /* bytes from the first byte */
  uint32_t repeat_bytes;   /* a repeat of one word or none: the sound plays once */
} fcreplay_sound_data;

/* The number of sounds that hold data: samples of length above 0 (a pack's
 * entries of length above 0 instead of the pack), then waveforms of length
 * above 0; 0 for a null player or none loaded. */
size_t fcreplay_sound_count(const fcreplay_player *player);
/* Sound `index` (0 to count - 1) in sound number order;
 * FCREPLAY_ERROR_OUT_OF_RANGE past the last. */
int fcreplay_get_sound(const fcreplay_player *player, size_t index, fcreplay_sound_data *sound);

/* ------------------------------------------------------------------------
 * Output rate (not live: before or between renders) */

/* Renders from now on at `rate` frames per second, FCREPLAY_MIN_SAMPLE_RATE
 * to FCREPLAY_MAX_SAMPLE_RATE (44100 by default); another rate is refused
 * with FCREPLAY_ERROR_INVALID_ARGUMENT and changes nothing. A change keeps
 * the song where it is (ticks, passes, voices); the position's frames become
 * the song time in frames of the new rate, and durations, seeks and the
 * repeat count count frames of the new rate (Player::setSampleRate in the
 * C++ header). */
int fcreplay_set_sample_rate(fcreplay_player *player, uint32_t rate);
/* The player's rate; 0 for a null player. */
uint32_t fcreplay_get_sample_rate(const fcreplay_player *player);

/* ------------------------------------------------------------------------
 * Settings (live: may be changed while another thread renders) */

/* Bit j silences replay channel j (0-3); a mask with other bits set is
 * refused. A muted channel keeps running. */
int fcreplay_set_mute_mask(fcreplay_player *player, unsigned mask);
unsigned fcreplay_get_mute_mask(const fcreplay_player *player);
/* Plays only channel `channel` (0-3): the mute mask 0xF & ~(1 << channel). */
int fcreplay_solo(fcreplay_player *player, uint32_t channel);
/* Stereo width in percent, 0 (mono) to 100 (the default: channels 0 and 2
 * hard left, 1 and 3 hard right); other values are refused. */
int fcreplay_set_stereo(fcreplay_player *player, int percent);
int fcreplay_get_stereo(const fcreplay_player *player);
/* Output volume in percent, 0 to 400, 100 (the default) untouched; other
 * values are refused. */
int fcreplay_set_volume(fcreplay_player *player, int percent);
int fcreplay_get_volume(const fcreplay_player *player);

/* How the voices become sound (fcreplay::RenderModel in the C++ header).
 * EXACT (the default) is the replay routine's own mix, bit for bit; A500 and
 * A1200 render Paula's output band-limited at the PAL clock's exact pitch,
 * through the machine's fixed low-pass filter (A500: RC 4.4 kHz; A1200: RC
 * 34 kHz). The model is taken up at the start of the next render. */
typedef enum fcreplay_render_model {
  FCREPLAY_MODEL_EXACT = 0,
  FCREPLAY_MODEL_A500 = 1,
  FCREPLAY_MODEL_A1200 = 2
} fcreplay_render_model;
/* Another value is refused. */
int fcreplay_set_render_model(fcreplay_player *player, int model);
int fcreplay_get_render_model(const fcreplay_player *player);
/* "exact", "a500", "a1200"; null for another value. */
const char *fcreplay_render_model_name(int model);
/* The LED filter (two-pole Butterworth low-pass at 3.3 kHz) of the A500 and
 * A1200 models: 1 on, 0 off (the default); another value is refused. */
int fcreplay_set_led_filter(fcreplay_player *player, int on);
int fcreplay_get_led_filter(const fcreplay_player *player);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FCREPLAY_FCREPLAY_H */
