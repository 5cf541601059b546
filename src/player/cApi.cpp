// The C API: every entry point checks its arguments, forwards to the player
// object and turns the C++ results into C values. No exception leaves here.
// Every call that returns a status on a player runs its body through call()
// below, which keeps the failure's message for fcreplay_last_error.
#include "fcreplay/fcreplay.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fcreplay/fcreplay.hpp"

// The opaque handle of the C API: the C++ player plus the error text that call keeps, so each
// player carries its own last message.
struct fcreplay_player {
  fcreplay::Player player;

  // fcreplay_last_error: the message of the last call that returned a status,
  // "" after a success. A fixed buffer, so that keeping a message neither
  // allocates nor throws and the text stays where fcreplay_last_error showed
  // it; const calls (the getters) keep theirs too. A success writes only when
  // there is a message to clear, so live calls that succeed on two threads
  // never touch it; the flag orders writes from two threads (renders never
  // take it).
  void keepError(std::string_view message) const noexcept {
    // Nothing to keep and nothing to clear: a success after a success returns here without taking
    // the flag; the acquire load pairs with the release store below.
    if (message.empty() && !failed.load(std::memory_order_acquire))
      return;
    // Spins while another thread holds the flag; test_and_set returns true as long as the flag was
    // already set.
    while (writing.test_and_set(std::memory_order_acquire)) {
    }
    // Messages are cut to 255 characters, keeping one byte for the terminator; a 300-character
    // message keeps its first 255.
    const size_t n = std::min(message.size(), sizeof lastError - 1);
    std::memcpy(lastError, message.data(), n);
    lastError[n] = '\0';
    // The flag is true only while a non-empty message is kept, so keeping "" clears it and later
    // successes skip the copy.
    failed.store(n != 0, std::memory_order_release);
    writing.clear(std::memory_order_release);
  }

  // Mutable because getters take a const player yet still keep their message through call.
  mutable char lastError[256] = "";
  mutable std::atomic<bool> failed{false};
  // Taken only for the copy of a message, never by renders: a flag rather
  // than a mutex, which builds without threads (WebAssembly) lack.
  mutable std::atomic_flag writing = ATOMIC_FLAG_INIT;
};

namespace {

using fcreplay::Result;
using fcreplay::Status;

// These checks tie the C constants to the C++ enumerations and limits, so int(status) and the
// casts from int in this file map value for value; changing one side alone stops the build.
static_assert(FCREPLAY_OK == int(Status::ok));
static_assert(FCREPLAY_ERROR_FILE == int(Status::fileError));
static_assert(FCREPLAY_ERROR_NO_MEMORY == int(Status::noMemory));
static_assert(FCREPLAY_ERROR_NOT_MODULE == int(Status::notModule));
static_assert(FCREPLAY_ERROR_TOO_LARGE == int(Status::tooLarge));
static_assert(FCREPLAY_ERROR_INVALID_ARGUMENT == int(Status::invalidArgument));
static_assert(FCREPLAY_ERROR_OUT_OF_RANGE == int(Status::outOfRange));
static_assert(FCREPLAY_ERROR_NOT_LOADED == int(Status::notLoaded));
static_assert(FCREPLAY_ERROR_NO_TRACK_STEP == int(Status::noTrackStep));

static_assert(FCREPLAY_MODEL_EXACT == int(fcreplay::RenderModel::exact));
static_assert(FCREPLAY_MODEL_A500 == int(fcreplay::RenderModel::a500));
static_assert(FCREPLAY_MODEL_A1200 == int(fcreplay::RenderModel::a1200));
static_assert(FCREPLAY_SAMPLE_RATE == fcreplay::defaultSampleRate);
static_assert(FCREPLAY_DEFAULT_SAMPLE_RATE == fcreplay::defaultSampleRate);
static_assert(FCREPLAY_MIN_SAMPLE_RATE == fcreplay::minSampleRate);
static_assert(FCREPLAY_MAX_SAMPLE_RATE == fcreplay::maxSampleRate);
static_assert(FCREPLAY_TICKS_PER_SECOND == fcreplay::ticksPerSecond);
static_assert(FCREPLAY_FRAMES_PER_TICK == fcreplay::framesPerTick);
static_assert(FCREPLAY_CHANNELS == fcreplay::replayChannels);
static_assert(FCREPLAY_MAX_MODULE_BYTES == fcreplay::maxModuleBytes);
static_assert(FCREPLAY_DEFAULT_CHECKPOINT_BUDGET == fcreplay::defaultCheckpointBudget);

static_assert(FCREPLAY_VARIANT_NONE == int(fcreplay::Variant::none));
static_assert(FCREPLAY_VARIANT_SMOD == int(fcreplay::Variant::smod));
static_assert(FCREPLAY_VARIANT_FC14 == int(fcreplay::Variant::fc14));

using Section = fcreplay::Damage::Section;
static_assert(FCREPLAY_SECTION_HEADER == int(Section::header));
static_assert(FCREPLAY_SECTION_TRACK_TABLE == int(Section::trackTable));
static_assert(FCREPLAY_SECTION_PATTERNS == int(Section::patterns));
static_assert(FCREPLAY_SECTION_FREQ_SEQS == int(Section::freqSeqs));
static_assert(FCREPLAY_SECTION_VOL_SEQS == int(Section::volSeqs));
static_assert(FCREPLAY_SECTION_SAMPLES == int(Section::samples));
static_assert(FCREPLAY_SECTION_WAVEFORMS == int(Section::waveforms));

using DetailsSamples = decltype(fcreplay_details::samples);
using DetailsWaveforms = decltype(fcreplay_details::waveform_lengths);
// Equal element counts let the loop over samples and the copy of waveform lengths stay inside both
// arrays.
static_assert(std::size(DetailsSamples{}) == std::size(fcreplay::ModuleDetails{}.samples));
static_assert(std::size(DetailsWaveforms{}) ==
              std::size(fcreplay::ModuleDetails{}.waveformLengths));

// Copies `text` into a fixed C buffer, cut to fit, always terminated.
template <size_t N> void copyText(char (&to)[N], std::string_view text) {
  // N - 1 leaves room for the terminator; a text of N characters or more is cut to N - 1.
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// A null error means the caller wants no details; the status alone tells the outcome.
void setError(fcreplay_error *error, int code, std::string_view message) {
  if (error) {
    error->code = code;
    copyText(error->message, message);
  }
}

int statusOf(const Result &result) { return int(result.status); }

// The one way a C call on a player returns a status: `body` checks the
// arguments, does the work and returns a Result (the C++ call's own, or one
// of the failures below); the call returns its status and keeps its message
// for fcreplay_last_error, "" on success. A failure of the C++ runtime (out
// of memory, or a resource it cannot have) becomes FCREPLAY_ERROR_NO_MEMORY.
// A null player has nowhere to keep a message. A new call follows the pattern:
//
//   int fcreplay_set_thing(fcreplay_player *player, int thing) {
//     return call(player, [&]() -> Result {
//       if (thing < 0 || thing > 9)
//         return outside("thing", thing, 0, 9); // "thing 12 is outside 0 to 9"
//       player->player.setThing(thing);
//       return {};
//     });
//   }
//
// and gets a row in the table of tests/cApi_test.cpp, which checks that every
// status call of the header has one.
template <class Body> int call(const fcreplay_player *player, Body &&body) noexcept {
  // A null player has no buffer to keep a message in, so only the status comes back.
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  Result result;
  // Every exception the body throws, whatever its kind, is answered as out of memory.
  try {
    result = std::forward<Body>(body)();
  } catch (...) {
    player->keepError("out of memory");
    return FCREPLAY_ERROR_NO_MEMORY;
  }
  // A failure without its own message keeps the status text, for instance a notLoaded result with
  // an empty message keeps "no module loaded"; otherwise the result's message is kept, which for a
  // plain success is "" and clears an earlier failure.
  if (!result && result.message.empty())
    player->keepError(fcreplay_status_text(statusOf(result)));
  else
    player->keepError(result.message);
  return statusOf(result);
}

// The C layer's own refusals, each naming what it refuses and what it takes.
Result failure(Status status, std::string message) { return {status, std::move(message)}; }

// "`name` is null": a pointer argument that must point somewhere.
Result nullArgument(const char *name) {
  // For instance nullArgument("position") gives "position is null" with invalidArgument.
  return failure(Status::invalidArgument, std::string(name) + " is null");
}

// "`what` `value` is outside `low` to `high`".
Result outside(const char *what, long long value, long long low, long long high,
               Status status = Status::invalidArgument) {
  // For instance outside("stereo", 150, 0, 100) gives "stereo 150 is outside 0 to 100".
  return failure(status, std::string(what) + " " + std::to_string(value) + " is outside " +
                             std::to_string(low) + " to " + std::to_string(high));
}

// An index past the last of `count` things.
Result indexOutside(const char *what, size_t index, size_t count) {
  // With an empty list the range would read 0 to -1, so it gets its own wording; otherwise index 5
  // of 3 gives "damage index 5 is outside 0 to 2", both with outOfRange.
  if (count == 0)
    return failure(Status::outOfRange, std::string(what) + " index " + std::to_string(index) +
                                           " is outside the list, which is empty");
  return outside((std::string(what) + " index").c_str(), (long long)index, 0, (long long)count - 1,
                 Status::outOfRange);
}

// A flag that takes 0 or 1 only.
Result notFlag(const char *what, int value, const char *off, const char *on) {
  // For instance notFlag("LED filter", 2, "off", "on") gives "LED filter 2 is neither 0 (off) nor
  // 1 (on)".
  return failure(Status::invalidArgument, std::string(what) + " " + std::to_string(value) +
                                              " is neither 0 (" + off + ") nor 1 (" + on + ")");
}

Result channelOutside(uint32_t channel) {
  // The highest valid channel is replayChannels - 1; the status is outOfRange rather than
  // invalidArgument.
  return outside("channel", channel, 0, fcreplay::replayChannels - 1, Status::outOfRange);
}

// The unique_ptr frees the new player on a failed load or an exception; only a successful load
// releases it to the caller, who hands it back to fcreplay_destroy.
template <class Load> fcreplay_player *create(fcreplay_error *error, Load &&load) noexcept {
  try {
    auto created = std::make_unique<fcreplay_player>();
    fcreplay::Result result = std::forward<Load>(load)(created->player);
    if (!result) {
      setError(error, statusOf(result), result.message);
      return nullptr;
    }
    // A success also fills the error, with FCREPLAY_OK and an empty message.
    setError(error, FCREPLAY_OK, "");
    return created.release();
  } catch (...) {
    setError(error, FCREPLAY_ERROR_NO_MEMORY, "out of memory");
    return nullptr;
  }
}

void copyLength(const fcreplay::SongLength &from, fcreplay_song_length *to) {
  // The C struct takes the flag as an integer, 1 or 0.
  to->ends = from.ends ? 1 : 0;
  to->ticks = from.ticks;
  to->frames = from.frames;
  to->seconds = from.seconds();
}

// Renders bypass call and keep no message; a null player, null buffer, zero count or any exception
// all come back as 0 frames.
template <class Sample> size_t render(fcreplay_player *player, Sample *frames, size_t frameCount) {
  if (!player || !frames || frameCount == 0)
    return 0;
  try {
    return player->player.render(frames, frameCount);
  } catch (...) {
    return 0;
  }
}

} // namespace

extern "C" {

const char *fcreplay_version_string(void) { return fcreplay::versionString(); }

uint32_t fcreplay_version(void) { return fcreplay::versionNumber(); }

fcreplay_probe_result fcreplay_probe(const void *data, size_t size, uint64_t file_size) {
  const fcreplay::ProbeResult r = fcreplay::probe(data, size, file_size);
  // The variant goes out as its integer value, equal to the C constants by the checks above.
  return {int(r.variant), r.confidence};
}

const char *const *fcreplay_extensions(void) { return fcreplay::extensions(); }

// The texts that call keeps when a failing Result carries no message of its own; any code outside
// the list gives "unknown status".
const char *fcreplay_status_text(int code) {
  switch (code) {
  case FCREPLAY_OK:
    return "ok";
  case FCREPLAY_ERROR_FILE:
    return "file error";
  case FCREPLAY_ERROR_NO_MEMORY:
    return "out of memory";
  case FCREPLAY_ERROR_NOT_MODULE:
    return "not a Future Composer module";
  case FCREPLAY_ERROR_TOO_LARGE:
    return "module too large";
  case FCREPLAY_ERROR_INVALID_ARGUMENT:
    return "invalid argument";
  case FCREPLAY_ERROR_OUT_OF_RANGE:
    return "out of range";
  case FCREPLAY_ERROR_NOT_LOADED:
    return "no module loaded";
  case FCREPLAY_ERROR_NO_TRACK_STEP:
    return "no track step";
  default:
    return "unknown status";
  }
}

fcreplay_player *fcreplay_create_from_file(const char *path, fcreplay_error *error) {
  // A null path is answered before any player is built, with the reason in error.
  if (!path) {
    setError(error, FCREPLAY_ERROR_INVALID_ARGUMENT, "no path given");
    return nullptr;
  }
  return create(error, [path](fcreplay::Player &player) { return player.load(path); });
}

fcreplay_player *fcreplay_create_from_memory(const void *data, size_t size, fcreplay_error *error) {
  // Only the data pointer is checked here; the size goes to load as given.
  if (!data) {
    setError(error, FCREPLAY_ERROR_INVALID_ARGUMENT, "no module data given");
    return nullptr;
  }
  return create(error, [data, size](fcreplay::Player &player) { return player.load(data, size); });
}

// Deleting a null pointer does nothing, so a null player is accepted.
void fcreplay_destroy(fcreplay_player *player) { delete player; }

size_t fcreplay_render(fcreplay_player *player, int16_t *frames, size_t frame_count) {
  return render(player, frames, frame_count);
}

size_t fcreplay_render_float(fcreplay_player *player, float *frames, size_t frame_count) {
  return render(player, frames, frame_count);
}

size_t fcreplay_render_stems(fcreplay_player *player, int16_t *mix, int16_t *const stems[4],
                             size_t frame_count) {
  // Only a null player is answered here, with 0 frames; mix, stems and frame_count go to
  // renderStems as given.
  return player ? player->player.renderStems(mix, stems, frame_count) : 0;
}

size_t fcreplay_render_stems_float(fcreplay_player *player, float *mix, float *const stems[4],
                                   size_t frame_count) {
  return player ? player->player.renderStems(mix, stems, frame_count) : 0;
}

int fcreplay_set_repeat_count(fcreplay_player *player, int count) {
  return call(player, [&]() -> Result {
    // For instance -1 loops for ever, 0 plays one pass and 2 plays three; -2 and below are refused
    // with that explanation.
    if (count < -1)
      return failure(Status::invalidArgument,
                     "repeat count " + std::to_string(count) +
                         " is below -1 (-1 loops for ever, n from 0 up plays n + 1 passes)");
    player->player.setRepeatCount(count);
    return {};
  });
}

int fcreplay_get_repeat_count(const fcreplay_player *player) {
  return player ? player->player.repeatCount() : 0;
}

int fcreplay_ended(const fcreplay_player *player) {
  // A null player counts as ended.
  return !player || player->player.ended() ? 1 : 0;
}

int fcreplay_get_position(const fcreplay_player *player, fcreplay_position *position) {
  return call(player, [&]() -> Result {
    if (!position)
      return nullArgument("position");
    // The position is taken once and copied field by field into the caller's struct.
    fcreplay::Position p = player->player.position();
    position->frames = p.frames;
    position->ticks = p.ticks;
    position->passes = p.passes;
    position->track_step = p.trackStep;
    position->row = p.row;
    position->speed = p.speed;
    return {};
  });
}

int fcreplay_get_channel(const fcreplay_player *player, uint32_t channel,
                         fcreplay_channel_state *state) {
  return call(player, [&]() -> Result {
    if (!state)
      return nullArgument("state");
    if (channel >= fcreplay::replayChannels)
      return channelOutside(channel);
    fcreplay::ChannelState c = player->player.channel(channel);
    state->period = c.period;
    state->volume = c.volume;
    state->note = c.note;
    state->muted = c.muted ? 1 : 0;
    state->sound = c.sound;
    state->instrument = c.instrument;
    state->track_step = c.trackStep;
    state->row = c.row;
    return {};
  });
}

int fcreplay_get_channel_info(const fcreplay_player *player, uint32_t channel,
                              fcreplay_channel_info *info) {
  return call(player, [&]() -> Result {
    if (!info)
      return nullArgument("info");
    // The copy below writes sizeof(fcreplay_channel_info) bytes, so a struct that declares itself
    // smaller is refused before anything is written.
    if (info->size < sizeof(fcreplay_channel_info))
      return failure(Status::invalidArgument, "info->size " + std::to_string(info->size) +
                                                  " is below " +
                                                  std::to_string(sizeof(fcreplay_channel_info)) +
                                                  ", this library's sizeof(fcreplay_channel_info)");
    if (channel >= fcreplay::replayChannels)
      return channelOutside(channel);
    const fcreplay::ChannelState c = player->player.channel(channel);
    // The fields of this version; a caller built against a later header
    // keeps whatever its larger struct holds beyond them.
    fcreplay_channel_info filled;
    // Zeroing first gives defined contents to padding and to any field not set below, since the
    // whole struct is copied out.
    std::memset(&filled, 0, sizeof filled);
    // The caller's own size is written back so the copy leaves it unchanged.
    filled.size = info->size;
    filled.period = c.period;
    filled.volume = c.volume;
    filled.note = c.note;
    filled.muted = c.muted ? 1 : 0;
    filled.sound = c.sound;
    filled.instrument = c.instrument;
    filled.track_step = c.trackStep;
    filled.row = c.row;
    filled.freq_seq = c.freqSeq;
    filled.freq_seq_pos = c.freqSeqPos;
    filled.vol_seq = c.volSeq;
    filled.vol_seq_pos = c.volSeqPos;
    // Exactly sizeof filled bytes are written; bytes beyond them in a larger caller struct stay as
    // they were.
    std::memcpy(info, &filled, sizeof filled);
    return {};
  });
}

const uint8_t *fcreplay_get_file_bytes(fcreplay_player *player, size_t *size) {
  // Zeroed first so that every null return leaves *size at 0 whenever size itself is given.
  if (size)
    *size = 0;
  if (!player || !size || !player->player.isLoaded())
    return nullptr;
  const fcreplay::ByteView bytes = player->player.fileBytes();
  *size = bytes.size();
  return bytes.data();
}

const char *fcreplay_last_error(const fcreplay_player *player) {
  // The buffer itself is returned, so its text is overwritten by the next status call on this
  // player.
  return player ? player->lastError : "";
}

int fcreplay_restart(fcreplay_player *player, uint32_t step) {
  // The Result of Player::restart goes through call unchanged: its status is returned and its
  // message kept.
  return call(player, [&] { return player->player.restart(step); });
}

int fcreplay_jump_to_step(fcreplay_player *player, uint32_t step) {
  return call(player, [&] { return player->player.jumpToStep(step); });
}

int fcreplay_seek_step(fcreplay_player *player, uint32_t step) {
  return call(player, [&] { return player->player.seekStep(step); });
}

int fcreplay_seek_frame(fcreplay_player *player, uint64_t frame) {
  return call(player, [&] { return player->player.seekFrame(frame); });
}

int fcreplay_seek_begin(fcreplay_player *player, uint64_t frame) {
  return call(player, [&] { return player->player.seekBegin(frame); });
}

int fcreplay_seek_continue(fcreplay_player *player, uint64_t max_song_frames) {
  // seekContinue returns a bool rather than a Result, so its answer is carried out of the body in
  // done.
  bool done = false;
  const int status = call(player, [&]() -> Result {
    done = player->player.seekContinue(max_song_frames);
    return {};
  });
  // A failing status goes out unchanged; on success the result is 1 when seekContinue reported
  // done and 0 otherwise.
  return status != FCREPLAY_OK ? status : done ? 1 : 0;
}

int fcreplay_set_checkpoint_budget(fcreplay_player *player, size_t bytes) {
  return call(player, [&] { return player->player.setCheckpointBudget(bytes); });
}

size_t fcreplay_get_checkpoint_budget(const fcreplay_player *player) {
  return player ? player->player.checkpointBudget() : 0;
}

int fcreplay_reserve_checkpoints(fcreplay_player *player) {
  return call(player, [&] { return player->player.reserveCheckpoints(); });
}

int fcreplay_reserve_stems(fcreplay_player *player) {
  return call(player, [&] { return player->player.reserveStems(); });
}

size_t fcreplay_memory_use(const fcreplay_player *player) {
  return player ? player->player.memoryUse() : 0;
}

int fcreplay_get_duration(const fcreplay_player *player, uint32_t passes, uint32_t cap_seconds,
                          fcreplay_song_length *length) {
  return call(player, [&]() -> Result {
    if (!length)
      return nullArgument("length");
    copyLength(player->player.duration(passes, cap_seconds), length);
    return {};
  });
}

int fcreplay_get_duration_from_start(const fcreplay_player *player, uint32_t passes,
                                     uint32_t cap_seconds, fcreplay_song_length *length) {
  return call(player, [&]() -> Result {
    if (!length)
      return nullArgument("length");
    copyLength(player->player.durationFromStart(passes, cap_seconds), length);
    return {};
  });
}

int fcreplay_get_loop(const fcreplay_player *player, int from_start, uint32_t max_passes,
                      uint32_t cap_seconds, fcreplay_song_loop *loop) {
  return call(player, [&]() -> Result {
    if (!loop)
      return nullArgument("loop");
    // The flag takes 0 or 1 only; other values are refused rather than read as true.
    if (from_start != 0 && from_start != 1)
      return notFlag("from_start", from_start, "from step 0", "from the last start");
    // 1 asks for the loop measured from the last start, 0 for the loop measured from step 0.
    const fcreplay::SongLoop found = from_start
                                         ? player->player.loopFromStart(max_passes, cap_seconds)
                                         : player->player.loop(max_passes, cap_seconds);
    *loop = fcreplay_song_loop{};
    // The struct was value-initialised just before, so any field not set here reads as zero.
    loop->ends = found.ends ? 1 : 0;
    loop->exact = found.exact ? 1 : 0;
    loop->intro_frames = found.introFrames;
    loop->loop_frames = found.loopFrames;
    loop->intro_passes = found.introPasses;
    loop->loop_passes = found.loopPasses;
    return {};
  });
}

int fcreplay_get_details(const fcreplay_player *player, fcreplay_details *details) {
  return call(player, [&]() -> Result {
    if (!details)
      return nullArgument("details");
    // The details are taken once; the sample and waveform arrays have matching sizes by the checks
    // at the top.
    fcreplay::ModuleDetails d = player->player.details();
    *details = fcreplay_details{};
    details->variant = int32_t(d.variant);
    details->file_size = d.fileSize;
    details->track_steps = d.trackSteps;
    details->start_step = d.startStep;
    details->start_speed = d.startSpeed;
    details->patterns = d.patterns;
    details->freq_seqs = d.freqSeqs;
    details->vol_seqs = d.volSeqs;
    for (size_t i = 0; i < std::size(d.samples); ++i) {
      details->samples[i].length = d.samples[i].length;
      details->samples[i].repeat_offset = d.samples[i].repeatOffset;
      details->samples[i].repeat_length = d.samples[i].repeatLength;
      details->samples[i].pack = d.samples[i].pack ? 1 : 0;
    }
    // The waveform lengths are copied in one piece, sized by the source array.
    std::memcpy(details->waveform_lengths, d.waveformLengths, sizeof d.waveformLengths);
    details->waveforms_in_use = d.waveformsInUse;
    return {};
  });
}

uint32_t fcreplay_track_steps(const fcreplay_player *player) {
  return player ? player->player.trackSteps() : 0;
}

size_t fcreplay_damage_count(const fcreplay_player *player) {
  // Like the getters, a null player or an exception gives 0.
  if (!player)
    return 0;
  try {
    return player->player.damage().size();
  } catch (...) {
    return 0;
  }
}

int fcreplay_get_damage(const fcreplay_player *player, size_t index, fcreplay_damage *damage) {
  return call(player, [&]() -> Result {
    if (!damage)
      return nullArgument("damage");
    // The whole damage list is fetched on each call and the index checked against its size; with
    // an empty list any index gives the empty-list message.
    std::vector<fcreplay::Damage> all = player->player.damage();
    if (index >= all.size())
      return indexOutside("damage", index, all.size());
    damage->section = int32_t(all[index].section);
    damage->bytes_missing = all[index].bytesMissing;
    // The text is cut to fit the C buffer and always terminated.
    copyText(damage->text, all[index].text);
    return {};
  });
}

size_t fcreplay_sound_count(const fcreplay_player *player) {
  if (!player)
    return 0;
  try {
    return player->player.sounds().size();
  } catch (...) {
    return 0;
  }
}

int fcreplay_get_sound(const fcreplay_player *player, size_t index, fcreplay_sound_data *sound) {
  return call(player, [&]() -> Result {
    if (!sound)
      return nullArgument("sound");
    // The sound list is fetched whole on each call, as with damage, and the index checked against
    // its size.
    std::vector<fcreplay::SoundData> all = player->player.sounds();
    if (index >= all.size())
      return indexOutside("sound", index, all.size());
    const fcreplay::SoundData &s = all[index];
    sound->sound = s.sound;
    sound->pack_entry = s.packEntry;
    sound->built_in = s.builtIn ? 1 : 0;
    sound->offset = s.offset;
    sound->bytes = s.bytes.data();
    sound->size = s.bytes.size();
    sound->declared_bytes = s.declaredBytes;
    sound->repeat_offset = s.repeatOffset;
    sound->repeat_bytes = s.repeatBytes;
    return {};
  });
}

int fcreplay_set_sample_rate(fcreplay_player *player, uint32_t rate) {
  return call(player, [&] { return player->player.setSampleRate(rate); });
}

uint32_t fcreplay_get_sample_rate(const fcreplay_player *player) {
  return player ? player->player.sampleRate() : 0;
}

int fcreplay_set_mute_mask(fcreplay_player *player, unsigned mask) {
  return call(player, [&]() -> Result {
    // Any bit above the lowest four is refused; for instance 0x10 gives "mute mask 16 is outside 0
    // to 15".
    if ((mask & ~0xFu) != 0)
      return outside("mute mask", mask, 0, 0xF);
    player->player.setMuteMask(mask);
    return {};
  });
}

unsigned fcreplay_get_mute_mask(const fcreplay_player *player) {
  return player ? player->player.muteMask() : 0;
}

int fcreplay_solo(fcreplay_player *player, uint32_t channel) {
  return call(player, [&]() -> Result {
    // The channel is checked before solo is called, so Player::solo only sees channels 0 to
    // replayChannels - 1.
    if (channel >= fcreplay::replayChannels)
      return channelOutside(channel);
    player->player.solo(channel);
    return {};
  });
}

int fcreplay_set_stereo(fcreplay_player *player, int percent) {
  return call(player, [&]() -> Result {
    // Stereo takes a percentage from 0 to 100; for instance 101 gives "stereo 101 is outside 0 to
    // 100".
    if (percent < 0 || percent > 100)
      return outside("stereo", percent, 0, 100);
    player->player.setStereo(percent);
    return {};
  });
}

int fcreplay_get_stereo(const fcreplay_player *player) {
  return player ? player->player.stereo() : 0;
}

int fcreplay_set_volume(fcreplay_player *player, int percent) {
  return call(player, [&]() -> Result {
    // Volume takes 0 to 400 percent; for instance 500 gives "volume 500 is outside 0 to 400".
    if (percent < 0 || percent > 400)
      return outside("volume", percent, 0, 400);
    player->player.setVolume(percent);
    return {};
  });
}

int fcreplay_get_volume(const fcreplay_player *player) {
  return player ? player->player.volume() : 0;
}

int fcreplay_set_render_model(fcreplay_player *player, int model) {
  return call(player, [&]() -> Result {
    // The range check makes the cast below valid, since the C constants equal the enumeration's
    // values by the checks at the top.
    if (model < FCREPLAY_MODEL_EXACT || model > FCREPLAY_MODEL_A1200)
      return failure(Status::invalidArgument, "render model " + std::to_string(model) +
                                                  " is outside 0 (exact) to 2 (a1200)");
    player->player.setRenderModel(static_cast<fcreplay::RenderModel>(model));
    return {};
  });
}

int fcreplay_get_render_model(const fcreplay_player *player) {
  // A null player reports the exact model.
  return player ? int(player->player.renderModel()) : FCREPLAY_MODEL_EXACT;
}

const char *fcreplay_render_model_name(int model) {
  // An unknown model gives a null pointer rather than a name.
  if (model < FCREPLAY_MODEL_EXACT || model > FCREPLAY_MODEL_A1200)
    return nullptr;
  return fcreplay::renderModelName(static_cast<fcreplay::RenderModel>(model));
}

int fcreplay_set_led_filter(fcreplay_player *player, int on) {
  return call(player, [&]() -> Result {
    if (on != 0 && on != 1)
      return notFlag("LED filter", on, "off", "on");
    // The flag has been checked to be 0 or 1, so on == 1 gives the bool.
    player->player.setLedFilter(on == 1);
    return {};
  });
}

int fcreplay_get_led_filter(const fcreplay_player *player) {
  // A null player reports the filter as off.
  return player && player->player.ledFilter() ? 1 : 0;
}

} // extern "C"
