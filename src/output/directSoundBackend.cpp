// DirectSound back end of the sound output; the mapping is described in
// directSoundBackend.h.
#include "output/directSoundBackend.h"

#include <windows.h>

#include <dsound.h>

#include <cstdio>
#include <utility>

namespace fcreplay {

namespace {

// The flags and the level as the output passes them.
constexpr DWORD primaryFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | DSBCAPS_STICKYFOCUS;
constexpr DWORD ringFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_STICKYFOCUS;
constexpr DWORD cooperativeLevel = 3; // DSSCL_EXCLUSIVE (treated as priority since DirectX 8)
// The build stops if the named constants ever differ from the values the output passes, so the
// flags and the level cannot drift apart from what the stream expects.
static_assert(primaryFlags == 0x4081 && ringFlags == 0x14000 &&
              cooperativeLevel == DSSCL_EXCLUSIVE);
// On 32-bit builds the description's size is pinned, because dwSize below is filled from sizeof
// and DirectSound checks it.
static_assert(sizeof(void *) != 4 || sizeof(DSBUFFERDESC) == 36);

} // namespace

// Looks the result up in a fixed table and appends its hex form, so S_FALSE reads "S_FALSE
// (0x00000001)"; a code outside the table reads as "result 0x...".
std::string directSoundResultText(long result) {
  struct Name {
    HRESULT value;
    const char *name;
  };
  static const Name names[] = {
      {DSERR_ALLOCATED, "DSERR_ALLOCATED"},
      {DSERR_CONTROLUNAVAIL, "DSERR_CONTROLUNAVAIL"},
      {DSERR_INVALIDPARAM, "DSERR_INVALIDPARAM"},
      {DSERR_INVALIDCALL, "DSERR_INVALIDCALL"},
      {DSERR_GENERIC, "DSERR_GENERIC"},
      {DSERR_PRIOLEVELNEEDED, "DSERR_PRIOLEVELNEEDED"},
      {DSERR_OUTOFMEMORY, "DSERR_OUTOFMEMORY"},
      {DSERR_BADFORMAT, "DSERR_BADFORMAT"},
      {DSERR_UNSUPPORTED, "DSERR_UNSUPPORTED"},
      {DSERR_NODRIVER, "DSERR_NODRIVER (no sound device)"},
      {DSERR_ALREADYINITIALIZED, "DSERR_ALREADYINITIALIZED"},
      {DSERR_NOAGGREGATION, "DSERR_NOAGGREGATION"},
      {DSERR_BUFFERLOST, "DSERR_BUFFERLOST"},
      {DSERR_OTHERAPPHASPRIO, "DSERR_OTHERAPPHASPRIO"},
      {DSERR_UNINITIALIZED, "DSERR_UNINITIALIZED"},
      {DSERR_NOINTERFACE, "DSERR_NOINTERFACE"},
      {DSERR_ACCESSDENIED, "DSERR_ACCESSDENIED"},
      {S_FALSE, "S_FALSE"},
  };
  // Sixteen bytes hold "0x", eight hex digits and the terminator; the unsigned cast prints a
  // failure code as its bit pattern rather than with a sign.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
  for (const Name &n : names)
    if (n.value == result)
      return std::string(n.name) + " (" + hex + ")";
  return std::string("result ") + hex;
}

// The window is the one in the foreground when the back end is built; cooperativeWindow uses the
// desktop window instead when there was none.
directSoundBackend::directSoundBackend() : window(GetForegroundWindow()) {}

// Releases in the reverse order of creation; each release does nothing on a null pointer, so this
// is harmless after close has already released everything.
directSoundBackend::~directSoundBackend() {
  releaseRing();
  releasePrimary();
  releaseDevice();
}

void directSoundBackend::setDevice(std::string name) { deviceName = std::move(name); }

void *directSoundBackend::cooperativeWindow() const {
  return window != nullptr ? window : GetDesktopWindow();
}

int directSoundBackend::dsFail(const char *what, long result) {
  return fail(std::string("DirectSound: ") + what + " failed: " + directSoundResultText(result));
}

// DirectSoundCreate8 is given no device identifier, so only an empty name or "default" is
// accepted. A second open is refused so that the held device is never overwritten.
int directSoundBackend::createDevice() {
  if (!deviceName.empty() && deviceName != "default")
    return fail("DirectSound plays on the default device only (no device \"" + deviceName + "\")");
  if (device != nullptr)
    return fail("DirectSound: the device is already open");
  IDirectSound8 *created = nullptr;
  const HRESULT result = DirectSoundCreate8(nullptr, &created, nullptr);
  if (result != DS_OK) {
    // A failed creation may still hand out an object; it is released here,
    // as the stream only keeps what succeeded.
    if (created != nullptr)
      created->Release();
    return dsFail("DirectSoundCreate8", result);
  }
  device = created;
  return 0;
}

// audioStream::open calls this right after createDevice and before any buffer is created.
int directSoundBackend::setCooperativeLevel() {
  if (device == nullptr)
    return fail("DirectSound: no device");
  const HRESULT result =
      device->SetCooperativeLevel(static_cast<HWND>(cooperativeWindow()), cooperativeLevel);
  return result != DS_OK ? dsFail("SetCooperativeLevel", result) : 0;
}

int directSoundBackend::createPrimary() {
  if (device == nullptr)
    return fail("DirectSound: no device");
  // A primary buffer takes no size and no format, so both stay zero; it is created only so that
  // setVolume has a target, and close sets its volume to 0 before releasing it.
  DSBUFFERDESC description{};
  description.dwSize = sizeof description;
  description.dwFlags = primaryFlags;
  description.dwBufferBytes = 0;
  description.lpwfxFormat = nullptr;
  IDirectSoundBuffer *created = nullptr;
  const HRESULT result = device->CreateSoundBuffer(&description, &created, nullptr);
  if (result != DS_OK) {
    if (created != nullptr)
      created->Release();
    return dsFail("creating the primary buffer", result);
  }
  primaryBuffer = created;
  return 0;
}

int directSoundBackend::createRing(const ringFormat &format, uint32_t bytes) {
  // ringFrames is set before the device check, so it holds even when creation fails; a zero
  // blockAlign gives 0 instead of a division by zero.
  ringFrames = format.blockAlign != 0 ? bytes / format.blockAlign : 0;
  if (device == nullptr)
    return fail("DirectSound: no device");
  WAVEFORMATEX wave{};
  wave.wFormatTag = format.formatTag;
  wave.nChannels = format.channels;
  wave.nSamplesPerSec = format.samplesPerSecond;
  wave.nAvgBytesPerSec = format.avgBytesPerSecond;
  wave.nBlockAlign = format.blockAlign;
  wave.wBitsPerSample = format.bitsPerSample;
  wave.cbSize = format.extraSize;
  DSBUFFERDESC description{};
  description.dwSize = sizeof description;
  description.dwFlags = ringFlags;
  description.dwBufferBytes = bytes;
  description.lpwfxFormat = &wave;
  IDirectSoundBuffer *created = nullptr;
  const HRESULT result = device->CreateSoundBuffer(&description, &created, nullptr);
  if (result != DS_OK) {
    if (created != nullptr)
      created->Release();
    return dsFail("creating the ring buffer", result);
  }
  ringBuffer = created;
  return 0;
}

int directSoundBackend::playLooping() {
  if (ringBuffer == nullptr)
    return fail("DirectSound: no ring");
  // audioStream::fill calls this after each restore while a lock keeps failing, so it may run on a
  // ring that was already playing.
  const HRESULT result = ringBuffer->Play(0, 0, DSBPLAY_LOOPING);
  return result != DS_OK ? dsFail("Play", result) : 0;
}

int directSoundBackend::readPlayPosition(uint32_t &playPosition) {
  if (ringBuffer == nullptr)
    return fail("DirectSound: no ring");
  DWORD play = 0;
  DWORD write = 0;
  // Only the play cursor is used; the write cursor is discarded. audioStream::fill treats a
  // position at or past the ring's size as 0.
  const HRESULT result = ringBuffer->GetCurrentPosition(&play, &write);
  if (result != DS_OK)
    return dsFail("GetCurrentPosition", result);
  playPosition = play;
  return 0;
}

int directSoundBackend::lock(uint32_t offset, uint32_t bytes, void *&region1, uint32_t &size1,
                             void *&region2, uint32_t &size2) {
  // Outputs are cleared first so a failed lock hands back null regions of size 0.
  region1 = region2 = nullptr;
  size1 = size2 = 0;
  if (ringBuffer == nullptr)
    return fail("DirectSound: no ring");
  void *first = nullptr;
  void *second = nullptr;
  DWORD firstBytes = 0;
  DWORD secondBytes = 0;
  // With flags 0 the lock starts at offset; a span past the ring's end wraps, e.g. offset 12288
  // and 8192 bytes in a 16384-byte ring give 4096 bytes at 12288 and 4096 bytes at the start.
  const HRESULT result =
      ringBuffer->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0);
  if (result != DS_OK)
    return dsFail("Lock", result);
  region1 = first;
  size1 = firstBytes;
  region2 = second;
  size2 = secondBytes;
  return 0;
}

int directSoundBackend::unlock(void *region1, uint32_t size1, void *region2, uint32_t size2) {
  if (ringBuffer == nullptr)
    return fail("DirectSound: no ring");
  const HRESULT result = ringBuffer->Unlock(region1, size1, region2, size2);
  return result != DS_OK ? dsFail("Unlock", result) : 0;
}

int directSoundBackend::restore() {
  if (ringBuffer == nullptr)
    return fail("DirectSound: no ring");
  // Reallocates the memory of a lost buffer; the stream then plays it again and retries the lock.
  const HRESULT result = ringBuffer->Restore();
  return result != DS_OK ? dsFail("Restore", result) : 0;
}

int directSoundBackend::setVolume(int32_t attenuation) {
  if (primaryBuffer == nullptr)
    return fail("DirectSound: no primary buffer");
  // The attenuation is in hundredths of a decibel; 0 is full volume, which close sets before
  // releasing the primary buffer.
  const HRESULT result = primaryBuffer->SetVolume(attenuation);
  return result != DS_OK ? dsFail("SetVolume", result) : 0;
}

// Setting the pointer to null makes a second release, as from close followed by the destructor, do
// nothing.
void directSoundBackend::releaseRing() {
  if (ringBuffer != nullptr)
    ringBuffer->Release();
  ringBuffer = nullptr;
}

void directSoundBackend::releasePrimary() {
  if (primaryBuffer != nullptr)
    primaryBuffer->Release();
  primaryBuffer = nullptr;
}

void directSoundBackend::releaseDevice() {
  if (device != nullptr)
    device->Release();
  device = nullptr;
}

} // namespace fcreplay
