// DirectSound back end (Windows): the ring is a looping DirectSound 8
// secondary buffer of 16384 bytes on the default playback device.
//
// The stream's operations map onto DirectSound one to one:
//
//   create the device      DirectSoundCreate8(null GUID: the default device,
//                          &device, no aggregation)
//   cooperative level      IDirectSound8::SetCooperativeLevel(window, 3):
//                          the window is the foreground window found when
//                          the back end was constructed, or the desktop
//                          window when there was none (a console program
//                          started without a window in front)
//   create the primary     CreateSoundBuffer with flags 0x4081 (primary
//                          buffer, volume control, sticky focus), 0 bytes,
//                          no format: the primary's format stays the
//                          device's own
//   create the ring        CreateSoundBuffer with flags 0x14000 (position
//                          read as GetCurrentPosition2 reports it, sticky
//                          focus), 16384 bytes, the PCM format of the ring
//   play looping           IDirectSoundBuffer::Play(0, 0, DSBPLAY_LOOPING)
//   read the play position IDirectSoundBuffer::GetCurrentPosition (the
//                          write position is read and not used)
//   lock / unlock          IDirectSoundBuffer::Lock(offset, bytes, ..., 0) and
//                          Unlock with both regions as locked; the second
//                          region is there only when the span wraps
//   restore                IDirectSoundBuffer::Restore (after
//                          DSERR_BUFFERLOST the stream restores, plays the
//                          ring again and locks anew)
//   set volume             IDirectSoundBuffer::SetVolume on the primary buffer
//   release                Release of the ring, the primary buffer, the device
//
// Every DirectSound result counts as success only when it is 0 (DS_OK); any
// other value, S_FALSE included, is a failure and kept with its name.
#pragma once

#include <cstdint>
#include <string>

#include "output/output.h"

struct IDirectSound8;
struct IDirectSoundBuffer;

namespace fcreplay {

class directSoundBackend final : public outputBackend {
public:
  // Takes the foreground window for the cooperative level.
  directSoundBackend();
  ~directSoundBackend() override;
  directSoundBackend(const directSoundBackend &) = delete;
  directSoundBackend &operator=(const directSoundBackend &) = delete;

  // DirectSound plays on the default device only: any name other than ""
  // or "default" makes createDevice fail with a message that says so.
  void setDevice(std::string name);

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

  // The window handed to the cooperative level (a HWND).
  void *cooperativeWindow() const;

  // The most frames queued ahead of what is heard: DirectSound's queue is the
  // ring itself.
  uint32_t queuedFramesMax() const { return ringFrames; }

private:
  // Keeps "DirectSound: <what> failed: <name of result>" and returns -1.
  int dsFail(const char *what, long result);

  std::string deviceName;
  void *window = nullptr; // HWND from GetForegroundWindow, may be null
  IDirectSound8 *device = nullptr;
  IDirectSoundBuffer *primaryBuffer = nullptr;
  IDirectSoundBuffer *ringBuffer = nullptr;
  uint32_t ringFrames = 0;
};

// The name of a DirectSound result ("DSERR_BUFFERLOST") with its value in
// hexadecimal, for messages.
std::string directSoundResultText(long result);

} // namespace fcreplay
