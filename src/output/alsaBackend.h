// ALSA back end: the looping ring is the mmap buffer of an ALSA playback PCM.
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
//   cooperative level      snd_pcm_hw_params_any + set_access(MMAP_INTERLEAVED):
//                          claims direct access to the device's buffer;
//                          fails when the device offers no mmap access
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
#pragma once

#include <cstdint>
#include <string>

#include "output/output.h"

struct _snd_pcm;
struct _snd_config;
struct _snd_pcm_hw_params;

namespace fcreplay {

class alsaBackend final : public outputBackend {
public:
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
  int alsaFail(const std::string &what, int err);
  // Fails unless the PCM is prepared or running.
  int checkState(const char *operation);

  std::string deviceName;
  std::string configFile;
  _snd_pcm *pcm = nullptr;
  _snd_config *config = nullptr;
  _snd_pcm_hw_params *hwParams = nullptr;
  bool ringSetUp = false;
  uint32_t frameBytes = 4;
  uint32_t ringFrames = 0;
  uint32_t applFrame = 0;         // ring offset (frames) of the application pointer
  bool inStep = true;             // false after a prepare until the next lock
  bool needsRestore = false;      // a commit went wrong; the next lock fails
  bool locked = false;            // between lock and unlock
  unsigned long lockedOffset = 0; // ALSA's offset of the first region
  uint32_t lockedFrames1 = 0;
  uint32_t lockedFrames2 = 0;
  uint8_t *bufferStart = nullptr;
};

} // namespace fcreplay
