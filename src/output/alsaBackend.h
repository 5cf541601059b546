// ALSA back end: the looping ring is the mmap buffer of an ALSA playback PCM,
// or, on a sound server's device, a buffer of the back end's own that is
// written to the device.
//
// The PCM is set up as a 4096-frame buffer of interleaved signed 16-bit stereo
// in the machine's byte order (S16_LE on little-endian hosts) at exactly
// 44100 Hz with mmap access, so that the buffer itself is the 16384-byte ring:
// byte offset b of the ring is frame b / 4 of the buffer. The start and stop
// thresholds are the PCM's boundary: the PCM starts only when told to
// (snd_pcm_start) and never stops on an underrun; like a looping buffer it
// keeps playing round the ring, replaying what it holds until it is
// overwritten.
//
// The stream's operations map onto ALSA as follows:
//
//   create the device      snd_pcm_open (or snd_pcm_open_lconf with a
//                          configuration file of its own), non-blocking
//   claim the device       snd_pcm_hw_params_any + set_access(MMAP_INTERLEAVED):
//   (cooperative level)    claims direct access to the device's buffer; a
//                          sound server's device is opened RW_INTERLEAVED
//                          (below); fails when the device offers neither
//   create the primary     nothing to create: ALSA shows a program no
//                          device-wide buffer; succeeds
//   create the ring        format, channels, exact rate, exact 4096-frame
//                          buffer (snd_pcm_hw_params_set_buffer_size), period
//                          near 1024 frames, snd_pcm_hw_params; sw params with
//                          start and stop threshold at the boundary; fails
//                          when the device refuses any of them
//   play looping           snd_pcm_start when the PCM is prepared; nothing
//                          when it is already running
//   read the play position snd_pcm_avail_update: the hardware position is
//                          application position + avail (mod 4096), counted
//                          in frames and reported in bytes
//   lock                   snd_pcm_avail_update + snd_pcm_mmap_begin: the
//                          first region starts at the application position;
//                          a span that wraps gets the buffer's start as the
//                          second region
//   unlock                 snd_pcm_mmap_commit of the first region, then
//                          snd_pcm_mmap_begin + snd_pcm_mmap_commit of the
//                          second
//   restore                snd_pcm_resume after a suspend; otherwise (xrun,
//                          failed resume, ring out of step) snd_pcm_drop +
//                          snd_pcm_prepare; the following play looping starts
//                          it again
//   set volume             nothing: the PCM has no volume of its own and the
//                          device's mixer is left alone; succeeds
//   release the ring       snd_pcm_drop + snd_pcm_hw_free
//   release the primary    nothing
//   release the device     snd_pcm_close
//
// Positions: the stream addresses the ring by byte offsets, ALSA writes at its
// application pointer. The back end keeps the ring offset of the application
// pointer (`applFrame`); it starts at 0 and moves with every commit, so it
// always equals the stream's write offset. After snd_pcm_prepare ALSA's own
// pointers restart at 0 while the stream goes on at its write offset; the ring
// is empty then, so the next lock simply takes its offset as the new
// application position, and positions stay consistent because the play
// position is always computed relative to the application pointer.
//
// A lock needs the device to have room for the whole span (avail at least the
// span): it has after every correct position read. After a failed read the
// stream asks for the rest of the ring, which may be more than the device has
// room for; that lock fails and the stream's restore path prepares the PCM
// afresh.
//
// Read/write access. The plug-ins of sound servers offer only RW_INTERLEAVED
// (PulseAudio's `pulse`) or emulate mmap access over a buffer whose position
// moves in the server's steps (PipeWire's `pipewire`): there a full buffer
// looks like an empty one, "no room now" would read as "the whole ring has
// played" and every such fill would restore the device. On those devices (no
// mmap access, or an I/O plug-in: snd_pcm_type SND_PCM_TYPE_IOPLUG) the ring
// is a private 16384-byte buffer of the back end (alsaReadWrite.cpp), and the
// ring logic stays the same:
//
//   claim the device       set_access(RW_INTERLEAVED)
//   create the ring        as above, but the device's buffer is two rings,
//                          8192 frames, or the nearest size the device
//                          offers: a server takes data in blocks of its own
//                          and a one-ring buffer leaves it less than the fill
//                          period between them. What the device has room for
//                          counts only up to one ring.
//   lock                   hands out the private ring's parts from the write
//                          offset (two when the span wraps); fails when the
//                          span would overwrite frames the device has not yet
//                          taken
//   unlock                 snd_pcm_writei, non-blocking, of the frames still
//                          waiting from earlier unlocks and then of the new
//                          ones, in ring order; what the device does not take
//                          now stays waiting (`pendingFrames`) for the next
//                          unlock
//   read the play position application position + free space
//                          (snd_pcm_avail_update, at most one ring) - the
//                          frames still waiting, and at least one frame ahead
//                          of the application position: a full device asks
//                          for one frame, never for the whole ring, so that
//                          nothing is restored merely because the device is
//                          full
//   play looping           snd_pcm_start once the device holds data; before
//                          the first data is written the start waits for the
//                          unlock that writes it, so that no opening frames
//                          are lost
//   restore                as above; the frames still waiting are dropped
//                          with the device's own
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/output.h"

struct _snd_pcm;
struct _snd_config;
struct _snd_pcm_hw_params;

namespace fcreplay {

class alsaBackend final : public outputBackend {
public:
  // How the device's buffer is reached: mmap where the device offers it and
  // is no I/O plug-in, read/write otherwise; or read/write on any device
  // (for tests of the read/write path on devices that offer both).
  enum class access { automatic, readWrite };

  // deviceName: the PCM to open, "default" when empty. configFile: when not
  // empty, the PCM is looked up in this ALSA configuration file alone instead
  // of the system's configuration.
  explicit alsaBackend(std::string deviceName = "default", std::string configFile = "");
  ~alsaBackend() override;
  alsaBackend(const alsaBackend &) = delete;
  alsaBackend &operator=(const alsaBackend &) = delete;

  // Only while nothing is held.
  void setDevice(std::string name);
  const std::string &device() const { return deviceName; }
  // Only while nothing is held.
  void setAccess(access mode) { accessMode = mode; }
  // True when the device in use is written with snd_pcm_writei (from the
  // claim of the device until it is released).
  bool readWrite() const { return rwMode; }
  // How many frames can lie between the fill of the ring and the device's
  // output while the ring is set up: the device's buffer, and with
  // read/write access the private ring as well.
  uint32_t queuedFramesMax() const { return deviceBufferFrames + (rwMode ? ringFrames : 0); }

  int createDevice() override;
  int setCooperativeLevel() override;
  int createPrimary() override;
  int createRing(const ringFormat &format, uint32_t bytes) override;
  int playLooping() override;
  int readPlayPosition(uint32_t &playPosition) override;
  int lock(uint32_t offset, uint32_t bytes, void *&region1, uint32_t &size1, void *&region2,
           uint32_t &size2) override;
  int unlock(void *region1, uint32_t size1, void *region2, uint32_t size2) override;
  int restore() override;
  int setVolume(int32_t attenuation) override;
  void releaseRing() override;
  void releasePrimary() override;
  void releaseDevice() override;

private:
  // Keeps 'ALSA device "NAME": CALL failed (WHAT): REASON' and returns -1.
  int alsaFail(const char *call, const std::string &what, int err);
  // Keeps 'ALSA device "NAME": TEXT' and returns -1.
  int deviceFail(const std::string &text);
  // Fails unless the PCM is prepared or running.
  int checkState(const char *operation);

  // The read/write path (alsaReadWrite.cpp).
  int rwPrepareRing();
  int rwPlayLooping();
  int rwReadPlayPosition(uint32_t &playPosition);
  int rwLock(uint32_t offset, uint32_t bytes, void *&region1, uint32_t &size1, void *&region2,
             uint32_t &size2);
  int rwUnlock(void *region1, uint32_t size1, void *region2, uint32_t size2);
  // Writes the waiting frames, as many as the device takes now, and starts
  // the PCM when a start is due.
  int rwSend();
  void rwForget();

  std::string deviceName;
  std::string configFile;
  _snd_pcm *pcm = nullptr;
  _snd_config *config = nullptr;
  _snd_pcm_hw_params *hwParams = nullptr;
  bool ringSetUp = false;
  uint32_t frameBytes = 4;
  uint32_t ringFrames = 0;
  uint32_t deviceBufferFrames = 0; // the device's buffer, as installed
  uint32_t applFrame = 0;          // ring offset (frames) of the application pointer
  bool inStep = true;              // false after a prepare until the next lock
  bool needsRestore = false;       // a commit went wrong; the next lock fails
  bool locked = false;             // between lock and unlock
  unsigned long lockedOffset = 0;  // ALSA's offset of the first region
  uint32_t lockedFrames1 = 0;
  uint32_t lockedFrames2 = 0;
  uint8_t *bufferStart = nullptr;
  std::string restoreFailure; // why the last restore failed; empty after a good one

  access accessMode = access::automatic;
  bool rwMode = false;         // the device is written with snd_pcm_writei
  std::vector<uint8_t> rwRing; // the private ring of the read/write path
  uint32_t pendingFrames = 0;  // unlocked, not yet taken; they end at applFrame
  uint64_t framesSent = 0;     // taken by the device since the last prepare
  bool startDue = false;       // play looping came before the first data
};

} // namespace fcreplay
