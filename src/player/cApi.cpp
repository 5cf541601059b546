// The C API: every entry point checks its arguments, forwards to the player
// object and turns the C++ results into C values. No exception leaves here.
#include "fcreplay/fcreplay.h"

#include <algorithm>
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

struct fcreplay_player {
  fcreplay::Player player;
  // The message of the last call that failed with one (fcreplay_last_error).
  std::string lastError;
};

namespace {

using fcreplay::Status;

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
static_assert(std::size(DetailsSamples{}) == std::size(fcreplay::ModuleDetails{}.samples));
static_assert(std::size(DetailsWaveforms{}) ==
              std::size(fcreplay::ModuleDetails{}.waveformLengths));

// Copies `text` into a fixed C buffer, cut to fit, always terminated.
template <size_t N> void copyText(char (&to)[N], std::string_view text) {
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

void setError(fcreplay_error *error, int code, std::string_view message) {
  if (error) {
    error->code = code;
    copyText(error->message, message);
  }
}

// Runs `call`, turning a failure of the C++ runtime (out of memory, or a
// resource it cannot have) into FCREPLAY_ERROR_NO_MEMORY.
template <class Call> int guarded(Call &&call) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    return FCREPLAY_ERROR_NO_MEMORY;
  }
}

int statusOf(const fcreplay::Result &result) { return int(result.status); }

// The status of a call on `player`, keeping its message when it failed.
int statusOf(fcreplay_player *player, const fcreplay::Result &result) {
  if (!result)
    player->lastError = result.message;
  return int(result.status);
}

template <class Load> fcreplay_player *create(fcreplay_error *error, Load &&load) noexcept {
  try {
    auto created = std::make_unique<fcreplay_player>();
    fcreplay::Result result = std::forward<Load>(load)(created->player);
    if (!result) {
      setError(error, statusOf(result), result.message);
      return nullptr;
    }
    setError(error, FCREPLAY_OK, "");
    return created.release();
  } catch (...) {
    setError(error, FCREPLAY_ERROR_NO_MEMORY, "out of memory");
    return nullptr;
  }
}

void copyLength(const fcreplay::SongLength &from, fcreplay_song_length *to) {
  to->ends = from.ends ? 1 : 0;
  to->ticks = from.ticks;
  to->frames = from.frames;
  to->seconds = from.seconds();
}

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
  return {int(r.variant), r.confidence};
}

const char *const *fcreplay_extensions(void) { return fcreplay::extensions(); }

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
  if (!path) {
    setError(error, FCREPLAY_ERROR_INVALID_ARGUMENT, "no path given");
    return nullptr;
  }
  return create(error, [path](fcreplay::Player &player) { return player.load(path); });
}

fcreplay_player *fcreplay_create_from_memory(const void *data, size_t size, fcreplay_error *error) {
  if (!data) {
    setError(error, FCREPLAY_ERROR_INVALID_ARGUMENT, "no module data given");
    return nullptr;
  }
  return create(error, [data, size](fcreplay::Player &player) { return player.load(data, size); });
}

void fcreplay_destroy(fcreplay_player *player) { delete player; }

size_t fcreplay_render(fcreplay_player *player, int16_t *frames, size_t frame_count) {
  return render(player, frames, frame_count);
}

size_t fcreplay_render_float(fcreplay_player *player, float *frames, size_t frame_count) {
  return render(player, frames, frame_count);
}

size_t fcreplay_render_stems(fcreplay_player *player, int16_t *mix, int16_t *const stems[4],
                             size_t frame_count) {
  return player ? player->player.renderStems(mix, stems, frame_count) : 0;
}

size_t fcreplay_render_stems_float(fcreplay_player *player, float *mix, float *const stems[4],
                                   size_t frame_count) {
  return player ? player->player.renderStems(mix, stems, frame_count) : 0;
}

int fcreplay_set_repeat_count(fcreplay_player *player, int count) {
  if (!player || count < -1)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  player->player.setRepeatCount(count);
  return FCREPLAY_OK;
}

int fcreplay_get_repeat_count(const fcreplay_player *player) {
  return player ? player->player.repeatCount() : 0;
}

int fcreplay_ended(const fcreplay_player *player) {
  return !player || player->player.ended() ? 1 : 0;
}

int fcreplay_get_position(const fcreplay_player *player, fcreplay_position *position) {
  if (!player || !position)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] {
    fcreplay::Position p = player->player.position();
    position->frames = p.frames;
    position->ticks = p.ticks;
    position->passes = p.passes;
    position->track_step = p.trackStep;
    position->row = p.row;
    position->speed = p.speed;
    return FCREPLAY_OK;
  });
}

int fcreplay_get_channel(const fcreplay_player *player, uint32_t channel,
                         fcreplay_channel_state *state) {
  if (!player || !state)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  if (channel >= fcreplay::replayChannels)
    return FCREPLAY_ERROR_OUT_OF_RANGE;
  return guarded([&] {
    fcreplay::ChannelState c = player->player.channel(channel);
    state->period = c.period;
    state->volume = c.volume;
    state->note = c.note;
    state->muted = c.muted ? 1 : 0;
    state->sound = c.sound;
    state->instrument = c.instrument;
    state->track_step = c.trackStep;
    state->row = c.row;
    return FCREPLAY_OK;
  });
}

int fcreplay_get_channel_info(const fcreplay_player *player, uint32_t channel,
                              fcreplay_channel_info *info) {
  if (!player || !info || info->size < sizeof(fcreplay_channel_info))
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  if (channel >= fcreplay::replayChannels)
    return FCREPLAY_ERROR_OUT_OF_RANGE;
  return guarded([&] {
    const fcreplay::ChannelState c = player->player.channel(channel);
    // The fields of this version; a caller built against a later header
    // keeps whatever its larger struct holds beyond them.
    fcreplay_channel_info filled;
    std::memset(&filled, 0, sizeof filled);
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
    std::memcpy(info, &filled, sizeof filled);
    return FCREPLAY_OK;
  });
}

const uint8_t *fcreplay_get_file_bytes(fcreplay_player *player, size_t *size) {
  if (size)
    *size = 0;
  if (!player || !size || !player->player.isLoaded())
    return nullptr;
  const fcreplay::ByteView bytes = player->player.fileBytes();
  *size = bytes.size();
  return bytes.data();
}

const char *fcreplay_last_error(const fcreplay_player *player) {
  return player ? player->lastError.c_str() : "";
}

int fcreplay_restart(fcreplay_player *player, uint32_t step) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return statusOf(player, player->player.restart(step)); });
}

int fcreplay_jump_to_step(fcreplay_player *player, uint32_t step) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return statusOf(player, player->player.jumpToStep(step)); });
}

int fcreplay_seek_step(fcreplay_player *player, uint32_t step) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return statusOf(player, player->player.seekStep(step)); });
}

int fcreplay_seek_frame(fcreplay_player *player, uint64_t frame) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return statusOf(player, player->player.seekFrame(frame)); });
}

int fcreplay_seek_begin(fcreplay_player *player, uint64_t frame) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return statusOf(player, player->player.seekBegin(frame)); });
}

int fcreplay_seek_continue(fcreplay_player *player, uint64_t max_song_frames) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return player->player.seekContinue(max_song_frames) ? 1 : 0; });
}

int fcreplay_set_checkpoint_budget(fcreplay_player *player, size_t bytes) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return statusOf(player, player->player.setCheckpointBudget(bytes)); });
}

size_t fcreplay_get_checkpoint_budget(const fcreplay_player *player) {
  return player ? player->player.checkpointBudget() : 0;
}

int fcreplay_reserve_checkpoints(fcreplay_player *player) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return statusOf(player, player->player.reserveCheckpoints()); });
}

int fcreplay_reserve_stems(fcreplay_player *player) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return statusOf(player, player->player.reserveStems()); });
}

size_t fcreplay_memory_use(const fcreplay_player *player) {
  return player ? player->player.memoryUse() : 0;
}

int fcreplay_get_duration(const fcreplay_player *player, uint32_t passes, uint32_t cap_seconds,
                          fcreplay_song_length *length) {
  if (!player || !length)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] {
    copyLength(player->player.duration(passes, cap_seconds), length);
    return FCREPLAY_OK;
  });
}

int fcreplay_get_duration_from_start(const fcreplay_player *player, uint32_t passes,
                                     uint32_t cap_seconds, fcreplay_song_length *length) {
  if (!player || !length)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] {
    copyLength(player->player.durationFromStart(passes, cap_seconds), length);
    return FCREPLAY_OK;
  });
}

int fcreplay_get_loop(const fcreplay_player *player, int from_start, uint32_t max_passes,
                      uint32_t cap_seconds, fcreplay_song_loop *loop) {
  if (!player || !loop || (from_start != 0 && from_start != 1))
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] {
    const fcreplay::SongLoop found = from_start
                                         ? player->player.loopFromStart(max_passes, cap_seconds)
                                         : player->player.loop(max_passes, cap_seconds);
    *loop = fcreplay_song_loop{};
    loop->ends = found.ends ? 1 : 0;
    loop->exact = found.exact ? 1 : 0;
    loop->intro_frames = found.introFrames;
    loop->loop_frames = found.loopFrames;
    loop->intro_passes = found.introPasses;
    loop->loop_passes = found.loopPasses;
    return FCREPLAY_OK;
  });
}

int fcreplay_get_details(const fcreplay_player *player, fcreplay_details *details) {
  if (!player || !details)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] {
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
    std::memcpy(details->waveform_lengths, d.waveformLengths, sizeof d.waveformLengths);
    details->waveforms_in_use = d.waveformsInUse;
    return FCREPLAY_OK;
  });
}

uint32_t fcreplay_track_steps(const fcreplay_player *player) {
  return player ? player->player.trackSteps() : 0;
}

size_t fcreplay_damage_count(const fcreplay_player *player) {
  if (!player)
    return 0;
  try {
    return player->player.damage().size();
  } catch (...) {
    return 0;
  }
}

int fcreplay_get_damage(const fcreplay_player *player, size_t index, fcreplay_damage *damage) {
  if (!player || !damage)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] {
    std::vector<fcreplay::Damage> all = player->player.damage();
    if (index >= all.size())
      return FCREPLAY_ERROR_OUT_OF_RANGE;
    damage->section = int32_t(all[index].section);
    damage->bytes_missing = all[index].bytesMissing;
    copyText(damage->text, all[index].text);
    return FCREPLAY_OK;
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
  if (!player || !sound)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] {
    std::vector<fcreplay::SoundData> all = player->player.sounds();
    if (index >= all.size())
      return FCREPLAY_ERROR_OUT_OF_RANGE;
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
    return FCREPLAY_OK;
  });
}

int fcreplay_set_sample_rate(fcreplay_player *player, uint32_t rate) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  return guarded([&] { return int(player->player.setSampleRate(rate).status); });
}

uint32_t fcreplay_get_sample_rate(const fcreplay_player *player) {
  return player ? player->player.sampleRate() : 0;
}

int fcreplay_set_mute_mask(fcreplay_player *player, unsigned mask) {
  if (!player || (mask & ~0xFu) != 0)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  player->player.setMuteMask(mask);
  return FCREPLAY_OK;
}

unsigned fcreplay_get_mute_mask(const fcreplay_player *player) {
  return player ? player->player.muteMask() : 0;
}

int fcreplay_solo(fcreplay_player *player, uint32_t channel) {
  if (!player)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  if (channel >= fcreplay::replayChannels)
    return FCREPLAY_ERROR_OUT_OF_RANGE;
  player->player.solo(channel);
  return FCREPLAY_OK;
}

int fcreplay_set_stereo(fcreplay_player *player, int percent) {
  if (!player || percent < 0 || percent > 100)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  player->player.setStereo(percent);
  return FCREPLAY_OK;
}

int fcreplay_get_stereo(const fcreplay_player *player) {
  return player ? player->player.stereo() : 0;
}

int fcreplay_set_volume(fcreplay_player *player, int percent) {
  if (!player || percent < 0 || percent > 400)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  player->player.setVolume(percent);
  return FCREPLAY_OK;
}

int fcreplay_get_volume(const fcreplay_player *player) {
  return player ? player->player.volume() : 0;
}

int fcreplay_set_render_model(fcreplay_player *player, int model) {
  if (!player || model < FCREPLAY_MODEL_EXACT || model > FCREPLAY_MODEL_A1200)
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  player->player.setRenderModel(static_cast<fcreplay::RenderModel>(model));
  return FCREPLAY_OK;
}

int fcreplay_get_render_model(const fcreplay_player *player) {
  return player ? int(player->player.renderModel()) : FCREPLAY_MODEL_EXACT;
}

const char *fcreplay_render_model_name(int model) {
  if (model < FCREPLAY_MODEL_EXACT || model > FCREPLAY_MODEL_A1200)
    return nullptr;
  return fcreplay::renderModelName(static_cast<fcreplay::RenderModel>(model));
}

int fcreplay_set_led_filter(fcreplay_player *player, int on) {
  if (!player || (on != 0 && on != 1))
    return FCREPLAY_ERROR_INVALID_ARGUMENT;
  player->player.setLedFilter(on == 1);
  return FCREPLAY_OK;
}

int fcreplay_get_led_filter(const fcreplay_player *player) {
  return player && player->player.ledFilter() ? 1 : 0;
}

} // extern "C"
