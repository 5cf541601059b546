// The read/write path of the ALSA back end, for devices that offer no mmap
// access (the plug-ins of sound servers): the ring is a private buffer whose
// parts lock hands out and unlock writes to the device with snd_pcm_writei.
// The mapping is described in alsaBackend.h.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

#include "output/alsaBackend.h"

namespace fcreplay {

void alsaBackend::rwForget() {
  pendingFrames = 0;
  framesSent = 0;
  startDue = false;
}

int alsaBackend::rwPrepareRing() {
  // Like a new sound buffer, the ring starts out silent.
  rwRing.assign(size_t(ringFrames) * frameBytes, 0);
  rwForget();
  return 0;
}

int alsaBackend::rwPlayLooping() {
  const snd_pcm_state_t state = snd_pcm_state(pcm);
  if (state == SND_PCM_STATE_RUNNING)
    return 0;
  if (state != SND_PCM_STATE_PREPARED)
    return deviceFail(std::string("play: snd_pcm_state reports ") + snd_pcm_state_name(state));
  if (framesSent == 0) {
    // Nothing written yet: a device started now would play silence, or, with
    // a sound server, count time against the first frames. The unlock that
    // writes the first data starts it.
    startDue = true;
    return 0;
  }
  startDue = false;
  const int err = snd_pcm_start(pcm);
  return err < 0 ? alsaFail("snd_pcm_start", "", err) : 0;
}

int alsaBackend::rwReadPlayPosition(uint32_t &playPosition) {
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
  if (avail < 0)
    return alsaFail("snd_pcm_avail_update", "play position", int(avail));
  // What the device asks for now, beyond the frames still waiting for it:
  // the stream fills from the application position up to the play position.
  // A device with no room asks for one frame; a play position equal to the
  // application position would ask for the whole ring.
  const auto room = uint32_t(std::min<snd_pcm_uframes_t>(snd_pcm_uframes_t(avail), ringFrames));
  const uint32_t ahead = room > pendingFrames ? room - pendingFrames : 1;
  playPosition = (applFrame + ahead) % ringFrames * frameBytes;
  return 0;
}

int alsaBackend::rwLock(uint32_t offset, uint32_t bytes, void *&region1, uint32_t &size1,
                        void *&region2, uint32_t &size2) {
  const uint32_t ringSize = ringFrames * frameBytes;
  const uint32_t frames = bytes / frameBytes;
  // The frames still waiting lie just before the write offset; a span that
  // reaches round to them would overwrite sound the device has not yet
  // taken. (After a restore nothing waits.)
  if (inStep && frames + pendingFrames > ringFrames)
    return deviceFail("lock: " + std::to_string(frames) + " frames would overwrite " +
                      std::to_string(pendingFrames) + " frames not yet taken by the device");
  region1 = rwRing.data() + offset;
  size1 = std::min(bytes, ringSize - offset);
  if (size1 < bytes) {
    region2 = rwRing.data();
    size2 = bytes - size1;
  }
  applFrame = offset / frameBytes;
  inStep = true;
  locked = true;
  lockedOffset = applFrame;
  lockedFrames1 = size1 / frameBytes;
  lockedFrames2 = size2 / frameBytes;
  return 0;
}

int alsaBackend::rwUnlock(void *region1, uint32_t size1, void *region2, uint32_t size2) {
  locked = false;
  if (region1 != rwRing.data() + lockedOffset * frameBytes || size1 != lockedFrames1 * frameBytes ||
      size2 != lockedFrames2 * frameBytes || (size2 != 0 && region2 != rwRing.data())) {
    needsRestore = true;
    return fail("unlock: the regions are not the locked ones");
  }
  const uint32_t frames = lockedFrames1 + lockedFrames2;
  applFrame = (applFrame + frames) % ringFrames;
  pendingFrames += frames;
  return rwSend();
}

int alsaBackend::rwSend() {
  while (pendingFrames > 0) {
    const uint32_t first = (applFrame + ringFrames - pendingFrames) % ringFrames;
    const uint32_t chunk = std::min(pendingFrames, ringFrames - first);
    const snd_pcm_sframes_t taken =
        snd_pcm_writei(pcm, rwRing.data() + size_t(first) * frameBytes, chunk);
    if (taken == -EAGAIN)
      break; // no room now: the frames wait for the next unlock
    if (taken < 0) {
      // After an underrun or a suspend the PCM's state makes the next lock
      // fail and the stream restores it; anything else needs a new start.
      if (taken != -EPIPE && taken != -ESTRPIPE)
        needsRestore = true;
      return alsaFail("snd_pcm_writei", "", int(taken));
    }
    pendingFrames -= uint32_t(taken);
    framesSent += uint64_t(taken);
    if (uint32_t(taken) < chunk)
      break;
  }
  if (startDue && framesSent > 0 && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) {
    startDue = false;
    const int err = snd_pcm_start(pcm);
    if (err < 0) {
      needsRestore = true;
      return alsaFail("snd_pcm_start", "after the first data", err);
    }
  }
  return 0;
}

} // namespace fcreplay
