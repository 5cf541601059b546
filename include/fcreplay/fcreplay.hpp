// fcreplay: Amiga Future Composer (SMOD and FC14) module replay as a library.
//
// The replay engine models the Amiga replay routine and the Amiga sound
// hardware and renders 16-bit stereo PCM at 44100 frames per second (or at
// another rate from 8000 to 192000, Player::setSampleRate), two signed
// 16-bit samples per frame, left first, in the machine's byte order.
//
// A Player holds one module and everything needed to play it: the module's
// bytes (a copy of its own), the replay channels, the voices, the mixer's
// clock and the settings. Any number of players may exist at once.
//
// Threads: a player is used by one thread at a time, const calls included
// (the length and loop searches and fileBytes work in the player's one copy of the
// module). The calls marked "live" are the exception: they may be made from a
// second thread while another thread renders (a sound output thread, say):
// position, channel, details, trackSteps, damage and the settings (mute, solo,
// stereo, volume, render model, LED filter). Different players are
// independent and may be used from different threads at the same time.
//
// Typical use:
//
//   fcreplay::Player player;
//   if (auto result = player.load("song.fc"); !result) {
//     std::fprintf(stderr, "%s\n", result.message.c_str());
//     return 1;
//   }
//   player.setRepeatCount(0);                   // one pass, then the end
//   std::vector<int16_t> pcm(2 * 4096);
//   while (size_t frames = player.render(pcm.data(), 4096))
//     consume(pcm.data(), frames);
//
// Song passes. The song loops for ever: after the last step of the track
// table every channel goes on with step 0. A channel "wraps" in the tick in
// which it runs out of track steps and starts again at step 0. Pass n of the
// song ends in the tick in which the last of the four channels completes its
// n-th wrap (in modules whose patterns all have 32 rows the four channels wrap
// in the same tick). The frames rendered before that tick belong to the
// passes before it, the frames of that tick to the next pass. The first pass
// also holds the lead-in of the start: with start speed s the first row is
// read in tick s, so the first pass is s - 1 ticks longer than the following
// ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fcreplay {

// Output format.
inline constexpr uint32_t ticksPerSecond = 50;
inline constexpr uint32_t replayChannels = 4;

// Output rates. A player renders at any whole number of frames per second
// from minSampleRate to maxSampleRate, 44100 unless told otherwise
// (Player::setSampleRate). The song's clock does not depend on it: 50 ticks
// per second of song time at every rate. Where the rate is not a multiple of
// 50 the ticks are spread by a running remainder: after N ticks exactly
// floor(N × rate / 50) frames have been rendered (11025 Hz: 220, 221, 220,
// 221, ... frames), so the frame count never drifts.
//
// The exact model is bit-exact to the replay model only at 44100 Hz. At
// other rates it mixes by the same rules with each voice's step worked out
// for that rate (the nearest byte, no interpolation).
inline constexpr uint32_t defaultSampleRate = 44100;
inline constexpr uint32_t minSampleRate = 8000;
inline constexpr uint32_t maxSampleRate = 192000;
inline constexpr uint32_t defaultFramesPerTick = defaultSampleRate / ticksPerSecond; // 882
// Earlier names of the two constants above: the default rate and its frames
// per tick, not the rate a player is set to.
inline constexpr uint32_t sampleRate = defaultSampleRate;
inline constexpr uint32_t framesPerTick = defaultFramesPerTick;
// The frame at which tick `ticks` + 1 starts at `rate` frames per second, that
// is the frames of `ticks` ticks: floor(ticks × rate / 50).
inline constexpr uint64_t framesOfTicks(uint64_t ticks, uint32_t rate = defaultSampleRate) {
  return ticks * rate / ticksPerSecond;
}

// Module files larger than this are refused before they are read: the
// largest real modules are a few hundred kilobytes.
inline constexpr uint64_t maxModuleBytes = 16u << 20;

// "x.y.z", and the same as major * 10000 + minor * 100 + patch.
const char *versionString();
uint32_t versionNumber();

// ---------------------------------------------------------------------------
// Results

enum class Status : int {
  ok = 0,
  fileError = -1,       // the file cannot be opened, sized or read
  noMemory = -2,        // no buffer for the module
  notModule = -3,       // neither an SMOD nor an FC14 module
  tooLarge = -4,        // larger than maxModuleBytes
  invalidArgument = -5, // a null pointer, an empty path, a size that cannot be
  outOfRange = -6,      // a track step beyond the track table
  notLoaded = -7,       // the player holds no module
  noTrackStep = -8,     // a module with nothing to play: its track table holds no
                        // step, or no step the song can reach names a pattern
                        // inside the file
};

struct Result {
  Status status = Status::ok;
  std::string message; // empty on success; one line, no trailing period
  explicit operator bool() const { return status == Status::ok; }
};

// ---------------------------------------------------------------------------
// Render models: how the voices become sound

enum class RenderModel {
  // The replay model's own mix (the default): each voice steps through its
  // bytes once per output frame, exactly as the replay routine's mixer does.
  // Reproducible bit for bit; what the reference renders are made with.
  exact,
  // Paula as the hardware sounds: every sample byte held for exactly its
  // period on the 3546895 Hz PAL clock, drawn band-limited (without the
  // aliasing of the exact mix), then the A500's fixed low-pass filter (RC
  // 360 ohm, 0.1 uF: 4.4 kHz, 6 dB/octave). Pitches are those of the PAL
  // clock (the exact mix runs 0.53 % low); the sound lags the exact mix by
  // 15 frames (0.34 ms).
  a500,
  // The same through the A1200's fixed filter (RC 680 ohm, 6800 pF: 34 kHz),
  // which leaves the treble nearly untouched.
  a1200,
};

// "exact", "a500", "a1200".
const char *renderModelName(RenderModel model);

// ---------------------------------------------------------------------------
// Telling modules from other files

enum class Variant { none, smod, fc14 };

// What probe() tells about a file.
struct ProbeResult {
  Variant variant = Variant::none;
  // 0: not a module, or a module with nothing to play (see Status::noTrackStep),
  //    or larger than maxModuleBytes;
  // 10: the "SMOD" or "FC14" tag, but too few bytes to read the whole header;
  // 50: the header read and its track table holds steps, but not every section
  //     could be checked against the file (its size unknown, or the track table
  //     beyond the bytes given), or some section reaches past the end of the
  //     file (a truncated module, which still plays);
  // 100: the file's size known, every section the header declares inside the
  //     file, and a step the song reaches names a pattern inside it.
  int confidence = 0;
  explicit operator bool() const { return confidence > 0; }
};

// Tells from the first `size` bytes of a file at `data` and, when known, the
// file's size (`fileSize`, 0: unknown) whether it is a module this library
// plays. Reads no byte past `size` (nor past fileSize) and allocates nothing;
// the first 4 bytes tell the variant, the first 180 (100 for SMOD) the header,
// and the track table (at most 13 × 5042 bytes behind the header) whether
// there is something to play. It decides by the rule load() decides by: the
// whole file (data, size, size) rated above 0 is exactly what load() accepts
// (given it is at most maxModuleBytes); load() refuses the rest as notModule
// or noTrackStep. Never throws.
ProbeResult probe(const void *data, size_t size, uint64_t fileSize = 0);

// The file name extensions modules usually have, without the dot, in lower
// case: "fc", "fc13", "fc14", "smod"; a null pointer ends the list.
const char *const *extensions();

// A view of bytes the library holds: `size()` bytes at `data()`, valid as long
// as the call that returned it says.
class ByteView {
public:
  constexpr ByteView() = default;
  constexpr ByteView(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  constexpr const uint8_t *data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const uint8_t *begin() const { return data_; }
  constexpr const uint8_t *end() const { return data_ + size_; }
  constexpr uint8_t operator[](size_t i) const { return data_[i]; }

private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// What the player reports

struct Position {
  uint64_t frames = 0;    // frames rendered since the load, restart or seek
                          // (a seek counts from the song's start), in frames
                          // of the player's rate; after a rate change, the
                          // song time re-expressed in frames of the new rate
                          // (see setSampleRate)
  uint32_t ticks = 0;     // engine ticks run since then
  uint32_t passes = 0;    // song passes completed (see the top of the file)
  uint32_t trackStep = 0; // channel 0's track step
  int row = -1;           // channel 0's row in its pattern, -1 before the first
  uint32_t speed = 0;     // ticks per row
};

// One replay channel after the last tick, for visualisers.
struct ChannelState {
  uint16_t period = 0; // the voice's period (Amiga clock cycles per byte)
  uint16_t volume = 0; // the voice's mix volume, 0-64 (0 when muted)
  uint8_t note = 0;    // last note byte of the pattern (0-127), 0 before any
  int sound = -1;      // sound last selected: 0-9 samples, 10-89 waveforms
  int instrument = -1; // volume sequence of the last note
  // The sequences running and the places in them that the next tick reads:
  // a frequency sequence from its first byte, a volume sequence's envelope
  // from the first byte after its 5-byte head. -1: the silent sequence (or
  // a place that is not a sequence of the module's sections).
  int freqSeq = -1;
  uint16_t freqSeqPos = 0;
  int volSeq = -1;
  uint16_t volSeqPos = 0;
  uint32_t trackStep = 0; // the channel's own track step
  int row = -1;           // the channel's row, -1 before the first
  bool muted = false;
};

struct SongLength {
  bool ends = false;                 // false: no pass end within the cap ("endless")
  uint32_t ticks = 0;                // ticks up to the end of the requested passes
  uint64_t frames = 0;               // framesOfTicks(ticks, rate): ticks × 882 at 44100 Hz
  uint32_t rate = defaultSampleRate; // the player's rate the frames are counted in
  double seconds() const { return double(frames) / rate; }
};

struct SampleInfo {
  uint16_t length = 0;       // words
  uint16_t repeatOffset = 0; // bytes
  uint16_t repeatLength = 0; // words
  bool pack = false;         // the data begins with "SSMP": a pack of sub-samples
};

struct ModuleDetails {
  Variant variant = Variant::none;
  uint32_t fileSize = 0;   // bytes of the module file
  uint32_t trackSteps = 0; // track table length / 13
  uint32_t startStep = 0;  // the step the engine last started at
  uint32_t startSpeed = 0; // the speed the engine started with there
  uint32_t patterns = 0;   // pattern section length / 64
  uint32_t freqSeqs = 0;
  uint32_t volSeqs = 0;
  SampleInfo samples[10];
  // Waveforms 0-79 (sound numbers 10-89): lengths in words; SMOD modules use
  // the 47 built-in waveforms, FC14 modules carry their own.
  uint16_t waveformLengths[80] = {};
  uint32_t waveformsInUse = 0; // waveforms with a length above 0
};

// ---------------------------------------------------------------------------
// Loop points: where the song's sound starts repeating for ever

// The song's state (the replay channels, the play state, the voices with
// their regions, positions and fractions, the bytes the engine has written
// into the module, the render loop's tick clock) is compared at every pass
// boundary (the frame where a pass ends) with its state at the boundaries
// before. The first boundary whose state comes back later is where the loop
// starts; from there on the exact model's frames repeat, bit for bit, every
// loopFrames frames for ever. (The start itself is no candidate: its state,
// with the voices fresh and the lead-in of the start speed ahead, comes back
// in no song that sounds; a silent song loops from its first pass end.)
// The search runs at the player's output rate and counts frames of it: a
// state that repeats at one rate need not at another, since the voices'
// positions between two bytes move by different steps (the looping songs of
// the tests loop exactly at 22050, 44100 and 88200 Hz, whose steps for their
// notes have fractions of a half or a quarter).
struct SongLoop {
  bool ends = false;        // false: fewer than two passes end within the search;
                            // nothing else is known
  bool exact = false;       // true: the state repeats: the loop below is exact.
                            // false: no repetition within the search; the loop is
                            // the second pass, as a player that loops by passes
                            // would take it
  uint64_t introFrames = 0; // frames before the loop starts
  uint64_t loopFrames = 0;  // frames of one loop
  uint32_t introPasses = 0; // passes before the loop
  uint32_t loopPasses = 0;  // passes one loop spans
};

// The default bound of the search: the states at the first 16 pass ends, and
// at most an hour of song time.
inline constexpr uint32_t loopSearchPasses = 16;
inline constexpr uint32_t loopSearchSeconds = 3600;

// ---------------------------------------------------------------------------
// Sound data: the bytes of the module's samples, sample pack entries and
// waveforms, for programs that export or draw them

struct SoundData {
  uint32_t sound = 0;   // sound number: 0-9 a sample, 10-89 a waveform
  int packEntry = -1;   // 0-19: an entry of the sample pack that sample `sound`
                        // holds; -1 for a sample or waveform itself
  bool builtIn = false; // one of the 47 built-in waveforms of SMOD modules,
                        // which are not in the file
  uint32_t offset = 0;  // offset of the first byte in the file (0 if built in)
  // The sound's bytes as the file holds them (8-bit two's complement), cut at
  // the end of the file: a view into fileBytes() (it holds as long as that
  // does) or into the built-in set (it always holds).
  ByteView bytes;
  uint32_t declaredBytes = 0; // 2 x the length in words the module declares
  // The repeat region, in bytes from the first byte, as declared; a repeat
  // length of one word (or none) marks a sound that plays once.
  uint32_t repeatOffset = 0;
  uint32_t repeatBytes = 0;
  bool loops() const { return repeatBytes > 2; }
};

// A section of the module that reaches past the end of the file.
struct Damage {
  enum class Section { header, trackTable, patterns, freqSeqs, volSeqs, samples, waveforms };
  Section section = Section::header;
  uint64_t bytesMissing = 0;
  std::string text; // e.g. "the sample data reaches 9 bytes past the end of the file"
};

// The memory the checkpoints of a player may take unless told otherwise
// (Player::setCheckpointBudget): room for about 70 of them.
inline constexpr size_t defaultCheckpointBudget = size_t{512} << 10;

// ---------------------------------------------------------------------------
// The player

class Player {
public:
  Player();
  ~Player();
  Player(Player &&) noexcept;
  Player &operator=(Player &&) noexcept;
  Player(const Player &) = delete;
  Player &operator=(const Player &) = delete;

  // Loads the module file at `path`, or the module image of `size` bytes at
  // `data` (copied; the caller's bytes are never changed), and starts the song
  // at track step 0. A failed load leaves the player as it was, with the
  // module it held, if any.
  Result load(const char *path);
  Result load(const void *data, size_t size);

  // True when the player holds a module.
  bool isLoaded() const;

  // --- Rendering

  // Renders up to `frameCount` frames into `frames` (2 × frameCount samples,
  // left first) and returns how many it rendered: frameCount, fewer when the
  // repeat count ends the song in this call, and 0 at the end or when no
  // module is loaded. With the default settings (stereo 100, volume 100,
  // nothing muted) the frames are exactly the engine's mix.
  size_t render(int16_t *frames, size_t frameCount);
  // The same, as floats. In the exact model each is the 16-bit sample / 32768,
  // in [-1, 1). In the band-limited models (a500, a1200) each is the analogue
  // stage's output / 32768 before it is rounded to 16 bits, with the stereo
  // and volume settings applied in floating point and nothing clipped: at
  // volume 100 within [-0.75, 0.75] (the two voices of a side reach 0.5, and
  // the band-limited steps and the filters overshoot a jump by less than a
  // fifth of it), at volume v within v / 100 times that. At stereo 100 and
  // volume 100 the 16-bit render of the same frames is this output × 32768
  // rounded half up and clipped; otherwise the 16-bit render rounds after the
  // filters, after the stereo blend and after the volume, and differs from the
  // scaled float by those roundings (at most (1 + v / 100) / 2 units at
  // stereo 100, 1 / 2 + v / 100 otherwise) where it does not clip.
  size_t render(float *frames, size_t frameCount);

  // Stems: renders the mix into `mix` exactly as render() does and, in the
  // same pass over the same frames, each channel j (1-4 as j = 0-3) as it sits
  // in that mix into stems[j] (2 × frameCount samples each, left first): the
  // same stereo width, volume, render model, LED filter and rate, a muted
  // channel silent. Each channel is mixed alone from the voices' state of
  // the mix, then the mix itself, so the five cannot fall out of step.
  // Returns the frames rendered, as render() does; 0 when a buffer is null.
  //
  // How they add up, where the mix does not clip: in 16 bits the four
  // samples of a frame's side add up to the mix's sample exactly in every
  // model. Each channel's own value (the exact mixer's sample with the
  // stereo blend and volume applied in double, or its own analogue stage's
  // output in the band-limited models) is rounded half away from zero; where
  // the four rounded values miss the mix by a unit or two, those units go to
  // the channels whose values lie nearest to the next unit that way. So each
  // channel stays within one unit of its own value and the sum is the mix.
  // As floats: in the exact model each channel is its 16-bit sample / 32768
  // (their sum is the mix's float exactly); in the band-limited models each is
  // its own analogue stage's output / 32768 with the settings applied in
  // floating point, and the four add up to the mix's float within float
  // rounding (below 1e-5, while the samples stay within ±1). The filters are
  // linear, so the channels' stages together hear what the mix's stage
  // hears. Wherever stems begin other than where the last stems render left
  // the song (a seek, a restart or jump, a plain render, a change of model,
  // LED filter or rate in between), each channel's stage starts at rest on
  // its own voices' present levels and the rest of the mix's stage (the
  // tails of its last changes) goes to one channel of each side: the four
  // add up to the mix from the first frame, and each channel is the channel
  // played alone after a settling time of 10 ms, within which that rest dies
  // out. The buffers are made at the first stems render (about 140 KiB) or by
  // reserveStems(); rendering allocates nothing after that.
  size_t renderStems(int16_t *mix, int16_t *const stems[4], size_t frameCount);
  size_t renderStems(float *mix, float *const stems[4], size_t frameCount);

  // Passes to play after the first: -1 (the default) loops for ever; n >= 0
  // ends the song after n + 1 passes. Counted from the last load, restart or
  // seek.
  void setRepeatCount(int count);
  int repeatCount() const;
  // True once the repeat count has ended the song.
  bool ended() const;

  // --- Position

  // The state after the last tick. Live: a consistent snapshot, safe to take
  // while another thread renders.
  Position position() const;
  // Channel j (0-3) after the last tick. Live, as position().
  ChannelState channel(uint32_t j) const;

  // Starts the song again at track step `step` as the engine's own start does:
  // at the speed byte of that step (3 when it is 0), all voices silent. It
  // starts from the module's bytes as loaded, as a fresh load would (playing
  // writes silent words into one-shot sounds; they are taken back).
  Result restart(uint32_t step);
  // Starts at track step `step` keeping the speed in force when the step has
  // no speed byte of its own: a jump within a playing song.
  Result jumpToStep(uint32_t step);
  // Goes to the point where the song, played from step 0, reaches track step
  // `step` for the first time, with the sound as it is there (voices still
  // ringing, the speed in force). Position().frames is then the song time of
  // that point. outOfRange when the song does not reach the step within an
  // hour of song time (the search stops there, whatever the module).
  Result seekStep(uint32_t step);
  // Goes to song time `frame` from the start of the song (step 0), with the
  // sound as it is there: the same frames follow as in a render from the
  // start, in every render model. With a repeat count (>= 0) a frame past the
  // song's end goes to the end (ended() is then true); a frame past 24 hours
  // of song time is refused (outOfRange) and the song stays where it was.
  //
  // Cost: the player keeps checkpoints of its complete state (the engine, its
  // channels and voices, the mixer with the band-limited models' state, the
  // engine's writes into the module, the pass count) every 10 seconds of song
  // time that its renders and seeks play through, as long as they play the
  // song from its start (a restart at another step, a jump, or a change of
  // render model, LED filter, mute mask or output rate in mid-song stops
  // renders from taking more until the next seek or start at step 0). At
  // most 128 of them: when they are all taken, every other one goes and the
  // interval doubles (20 s up to 42 minutes, 40 s up to 85 minutes, ...). A
  // seek renders from the last checkpoint before its target, so a seek
  // within the song time played or sought so far costs the render of at most
  // one interval, and one beyond it the render from the furthest checkpoint.
  // Each checkpoint takes about 7 KiB. Renders never allocate: they use 64
  // slots made at the load (about 490 KiB), thinning their checkpoints as
  // above when those are full (an hour's render leaves one every 80 s);
  // seeks add slots, up to 128 in all (about 1 MiB). Checkpoints serve the
  // render model, LED filter, mute mask and rate they were taken with and
  // are dropped when a seek finds those changed.
  Result seekFrame(uint64_t frame);

  // A seek in slices, for hosts whose audio thread must never stall:
  // seekBegin(frame) checks `frame` as seekFrame does (the same failures,
  // and then nothing changes) and sets the seek up; each seekContinue call
  // then moves the pending seek on by at most `maxSongFrames` frames of song
  // time (at least one tick's worth is taken when it is smaller) and returns
  // true once the player stands exactly where seekFrame(frame) would have put
  // it, with the same sound after it. It returns true at once when no seek
  // is pending. While a seek is pending, render and renderStems render
  // nothing (they return 0, as at the song's end) and position() tells where
  // the song stood before the seek; a restart, jump, seek or load drops the
  // pending seek. Neither call allocates once the checkpoints' budget is
  // reserved (reserveCheckpoints). Not live.
  Result seekBegin(uint64_t frame);
  bool seekContinue(uint64_t maxSongFrames);
  // True between seekBegin and the seekContinue that finishes it.
  bool seekPending() const;

  // --- Memory
  //
  // A player holds the module's image (the file's bytes and 8 more) and at
  // most 64 KiB beside it while it neither seeks nor renders stems. Stems
  // take about 140 KiB more, made at the first renderStems or by
  // reserveStems(). Checkpoints (see seekFrame) take at most the checkpoint
  // budget, defaultCheckpointBudget unless set: the slots are made by the
  // first seek that lays one, or all at once by reserveCheckpoints(); renders
  // only fill slots that exist, so rendering never allocates. A budget of 0
  // keeps no checkpoints: every seek then runs from the song's start, which
  // costs a few milliseconds per hour of song time in the exact model.

  // Sets the most memory, in bytes, the checkpoints may take. Slots beyond
  // it are freed at once (their checkpoints go). Not live.
  Result setCheckpointBudget(size_t bytes);
  size_t checkpointBudget() const;
  // Makes every checkpoint slot the budget allows now, so that no later
  // seek allocates. noMemory when the memory is not there.
  Result reserveCheckpoints();
  // Makes the stems' buffers now, so that the first renderStems does not
  // allocate. noMemory when the memory is not there.
  Result reserveStems();
  // The bytes the player holds on the heap now: the image, the engine, the
  // checkpoint slots and the stems' buffers.
  size_t memoryUse() const;

  // --- The module

  // Length of the first `passes` passes from step 0, found by running a
  // second engine on the module, tick by tick without mixing; gives up after
  // `capSeconds` of song time in all, however many passes are asked for
  // (ends = false); caps above 86400 (24 hours) count as 86400. 0 passes end
  // at once (ends = true, 0 ticks). Does not touch the playing song.
  SongLength duration(uint32_t passes = 1, uint32_t capSeconds = 3600) const;
  // The same, from the step the engine last started at.
  SongLength durationFromStart(uint32_t passes = 1, uint32_t capSeconds = 3600) const;

  // The loop of the song played from step 0 (loop) or from the step the
  // engine last started at (loopFromStart), found by a second engine that
  // renders the song in the exact model up to `maxPasses` pass ends or
  // `capSeconds` of song time, whichever comes first; it always returns. The
  // band-limited models play the same replay state, so their sound repeats at
  // the same points up to the filters' memory and the PAL clock's phase
  // against the output frames, which are not part of the comparison. Does not
  // touch the playing song.
  SongLoop loop(uint32_t maxPasses = loopSearchPasses,
                uint32_t capSeconds = loopSearchSeconds) const;
  SongLoop loopFromStart(uint32_t maxPasses = loopSearchPasses,
                         uint32_t capSeconds = loopSearchSeconds) const;

  // The module's details and track steps, read from the file at the load.
  // Live, as position().
  ModuleDetails details() const;
  uint32_t trackSteps() const;

  // Sections that the module's header declares and the song uses (the track
  // table, the patterns, sequences and sounds it names) that reach past the
  // end of the file, as in a truncated file. Empty for an intact module. Such
  // a module still plays: bytes beyond the end read as 0, sounds are cut.
  // Found at the load; live, as position().
  std::vector<Damage> damage() const;

  // The module file's bytes, as loaded (empty when nothing is loaded). They are
  // the bytes the player plays: the view holds until the next call that
  // renders, starts, seeks, searches (duration) or loads.
  ByteView fileBytes() const;

  // --- Output rate (not live: before or between renders)

  // Renders from now on at `rate` frames per second, minSampleRate to
  // maxSampleRate (44100 by default); another rate is refused with
  // Status::invalidArgument and changes nothing. Works with or without a
  // module, and stays with the player across loads. A change keeps the song
  // where it is: ticks, passes, the voices and their sub-byte phases carry
  // on, the next tick comes after the same share of the current tick at the
  // new rate, and position().frames becomes the song time in frames of the
  // new rate: floor((N - 1) × rate / 50) frames before the last of the N
  // ticks run, plus the part of that tick already played in frames of the
  // new rate (rounded down, so that at least one frame of it is left to
  // render: a change and back may thus put the next tick up to one frame of
  // the lower rate later, never earlier). Durations, seekFrame, positions
  // and the repeat count then count frames of the new rate. The exact model
  // is bit-exact to the replay model only at 44100 Hz.
  Result setSampleRate(uint32_t rate);
  uint32_t sampleRate() const;

  // Every sound of the module that holds data: the samples 0-9 of length
  // above 0 (for a sample pack, its entries of length above 0 instead of the
  // pack itself), then the waveforms of length above 0 (FC14: from the file;
  // SMOD: the built-in set), in sound number order.
  std::vector<SoundData> sounds() const;

  // --- Settings (live)

  // Bit j silences replay channel j (0-3). A muted channel keeps running;
  // only its voice's mix volume is held at 0 after every tick.
  void setMuteMask(unsigned mask);
  unsigned muteMask() const;
  // Plays only channel j: the same as setMuteMask(0xF & ~(1 << j)).
  void solo(uint32_t j);
  // Stereo width in percent, 0 to 100: 100 (the default) keeps channels 0
  // and 2 hard left and 1 and 3 hard right, untouched; 0 is mono (both sides
  // carry the rounded mean); values between blend linearly.
  void setStereo(int percent);
  int stereo() const;
  // Output volume in percent, 0 to 400, 100 (the default) untouched; other
  // values scale the samples, rounding, and clip to 16 bits.
  void setVolume(int percent);
  int volume() const;
  // The render model (exact by default) and, for a500 and a1200, the "LED"
  // filter: the switchable two-pole Butterworth low-pass at 3.3 kHz of both
  // machines, off by default (the replay routine never switches it). Taken
  // up at the start of the next render; stereo width, volume and mute apply
  // in every model. Entering a500 or a1200 from exact starts the
  // band-limited sound from silence; other changes carry on smoothly.
  void setRenderModel(RenderModel model);
  RenderModel renderModel() const;
  void setLedFilter(bool on);
  bool ledFilter() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl;
};

} // namespace fcreplay
