// fcreplay: Amiga Future Composer (SMOD and FC14) module replay as a library.
//
// The replay engine models the Amiga replay routine and the Amiga sound
// hardware and renders 16-bit stereo PCM at 44100 frames per second, two
// signed 16-bit samples per frame, left first, in the machine's byte order.
//
// One module per process. The engine keeps its state in global records (four
// replay channels, the mixer's voices, the sample directory, the play state),
// so there is exactly one player: loading a module replaces the one loaded
// before, and nothing here may be called from two threads at once. The one
// exception is the group of "live" calls marked below, which may be made from
// a second thread while another thread renders.
//
// Typical use:
//
//   if (fcreplay::load("song.fc") != fcreplay::loadOk) { ... }
//   std::vector<int16_t> pcm(2 * 44100);
//   fcreplay::render(pcm.data(), 44100);          // one second of sound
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
#include <string>

namespace fcreplay {

// Output format.
inline constexpr uint32_t sampleRate = 44100;
inline constexpr uint32_t ticksPerSecond = 50;
inline constexpr uint32_t framesPerTick = sampleRate / ticksPerSecond; // 882
inline constexpr uint32_t replayChannels = 4;

// Bytes that a module image handed to the memory route must keep free at its
// end: the engine writes its silent sequence over the image's last 8 bytes.
inline constexpr uint32_t spareBytes = 8;

// "x.y.z"
const char *versionString();

// ---------------------------------------------------------------------------
// Loading

enum LoadResult : int {
  loadOk = 0,
  loadFileError = -1, // the file cannot be opened, sized or read ("File error")
  loadNoMemory = -2,  // no buffer for the file (or the file exceeds 4 GiB)
  loadNotModule = -3, // neither an SMOD nor an FC14 module
};

// Reads the file at `path` and starts the song at track step `startStep`.
// The library keeps the file's bytes in a buffer of its own, 8 bytes longer
// than the file, so nothing of the music is lost to the silent sequence. On a
// failed read "File error" is written to standard error (without a line
// break), as the program reports it.
int load(const char *path, uint32_t startStep = 0);

// Plays a module image that the caller holds. The image is used in place and
// changed by the engine (the silent sequence goes over its last 8 bytes, some
// sample words are cleared), so it must be writable, must stay valid until
// another module is loaded, and must end with `spareBytes` (8) spare bytes:
// pass the file's length + 8 as `size`, or the music's last 8 bytes are lost.
int loadFromMemory(uint8_t *image, uint32_t size, uint32_t startStep = 0);

// True after a successful load.
bool isLoaded();

// Starts the loaded song again at track step `startStep` (0 to trackSteps()-1),
// as a fresh load would, on the image as it is now. Returns false when nothing
// is loaded.
bool restart(uint32_t startStep);

// ---------------------------------------------------------------------------
// Rendering

// Renders `frameCount` frames into `frames` (2 × frameCount samples, left
// first). Without a loaded module it writes silence. With the default
// settings (stereo 100, volume 100, nothing muted) the frames are exactly the
// engine's mix. Advances the song.
void render(int16_t *frames, uint32_t frameCount);

// Settings (live: may be changed while another thread renders).
//
// Mute: bit j of the mask silences replay channel j (0-3). A muted channel
// keeps running; only its voice's mix volume is held at 0 after every tick,
// so the other channels' output stays exactly what it would be unmuted.
void setMuteMask(unsigned mask);
unsigned muteMask();
// Stereo width in percent, 0 to 100: 100 (the default) keeps channels 0 and
// 2 hard left and 1 and 3 hard right, untouched; 0 is mono (both sides
// carry the rounded mean of left and right); values between blend linearly.
// Applied to the rendered frames.
void setStereo(int percent);
int stereo();
// Output volume in percent, 0 to 400, 100 (the default) untouched; other
// values scale the rendered samples, rounding, and clip to 16 bits.
void setVolume(int percent);
int volume();

// ---------------------------------------------------------------------------
// Position and length

struct Position {
  uint64_t frames = 0;     // frames rendered since the load (or restart)
  uint32_t ticks = 0;      // engine ticks run
  uint32_t passes = 0;     // song passes completed (see the top of the file)
  uint32_t trackStep = 0;  // channel 0's track step
  int row = -1;            // channel 0's row in its pattern, -1 before the first
  uint32_t speed = 0;      // ticks per row
  uint16_t voiceVolume[4]; // each channel's mix volume, 0-64 (0 when muted)
  uint16_t voicePeriod[4]; // each channel's period
};

// The state after the last tick (live: a consistent snapshot, safe to take
// while another thread renders).
Position position();

struct SongLength {
  bool ends = false;   // false: no pass end within the cap ("endless")
  uint32_t ticks = 0;  // ticks up to the end of the requested passes
  uint64_t frames = 0; // ticks × 882
  double seconds() const { return double(frames) / sampleRate; }
};

// Length of the first `passes` passes of the song from the start step of the
// last load, found by running the engine tick by tick without mixing, on a
// copy of the module as it was loaded. Gives up after `capSeconds` of song
// time (ends = false). Leaves the player as it was; do not call while another
// thread renders.
SongLength songLength(uint32_t passes = 1, uint32_t capSeconds = 3600);

// ---------------------------------------------------------------------------
// Module information

enum class Variant { none, smod, fc14 };

struct SampleInfo {
  uint16_t length = 0;       // words
  uint16_t repeatOffset = 0; // bytes
  uint16_t repeatLength = 0; // words
  bool pack = false;         // the data begins with "SSMP": a pack of sub-samples
};

struct ModuleDetails {
  Variant variant = Variant::none;
  uint32_t imageSize = 0;  // bytes, with the 8 spare bytes
  uint32_t trackSteps = 0; // track table length / 13
  uint32_t startSpeed = 0; // of the loaded start step (3 when its byte is 0)
  uint32_t patterns = 0;   // pattern section length / 64
  uint32_t freqSeqs = 0;
  uint32_t volSeqs = 0;
  SampleInfo samples[10];
  // Waveforms 0-79 (sound numbers 10-89): lengths in words; SMOD modules use
  // the 47 built-in waveforms, FC14 modules carry their own.
  uint16_t waveformLengths[80] = {};
  uint32_t waveformsInUse = 0; // waveforms with a length above 0
};

// Details of the loaded module; false when nothing is loaded.
bool moduleDetails(ModuleDetails &details);

// Empty when every section that the loaded module's header declares (track
// table, the patterns it names, sequences, sample data, FC14 waveforms) lies
// inside the module's file (its image less the spare bytes); otherwise says
// which one reaches past the end, as in a truncated file. Such a module still
// plays (bytes beyond the end read as 0, sounds are cut at the end); the
// program refuses it unless told otherwise.
std::string moduleDamage();

// Number of track steps of the loaded module (0 when nothing is loaded).
uint32_t trackSteps();

// ---------------------------------------------------------------------------
// The replayer entry in the program's own terms. `load` and `loadFromMemory`
// are built on these; they are here for programs that want the exact
// behaviour of the player's entry.

// The image that the engine plays and its length (with the spare bytes), and
// the result of the last readModuleFile.
extern uint8_t *moduleImage;
extern uint32_t moduleSize;
extern int loadStatus;

// Reads the whole file into a new buffer 8 bytes longer than the file (the
// spare bytes are 0), stores it in moduleImage and writes the file's length
// + 8 to *size. 0 on success; -1 when the file cannot be opened, sized or
// read in full ("File error" on standard error, no line break; moduleImage
// and *size are then left as they were); -2 when no buffer can be had.
int readModuleFile(const char *path, uint32_t *size);

// Resets the mixer, takes the module image from the file at `path`
// (fromMemory false; data and size unused) or from `data`/`size`
// (fromMemory true; path unused; the image is used in place and needs the 8
// spare bytes) and starts the engine at step 0. Returns 0 on success, -1 when
// the image is not a module (or the file could not be read), -2 when no
// buffer could be had.
int replayerOpen(bool fromMemory, uint8_t *data, uint32_t size, const char *path);

} // namespace fcreplay
