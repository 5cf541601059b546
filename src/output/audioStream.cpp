// The looping ring, its fill rule and the output thread.
#include "output/output.h"

#include <utility>

namespace fcreplay {

int outputBackend::fail(std::string text) {
  error = std::move(text);
  return -1;
}

int outputBackend::startThread(outputThread &thread, void (*procedure)(audioStream *),
                               audioStream *stream) {
  std::string why;
  if (!thread.start(procedure, stream, why))
    return fail("cannot start the output thread: " + why);
  return 0;
}

audioStream::audioStream(outputBackend *backend) : backend(backend) { reset(); }

audioStream::~audioStream() { close(); }

void audioStream::reset() {
  device = false;
  primaryBuffer = false;
  ringBuffer = false;
  running = false;
  stopRequested = false;
  // `thread` is not joinable here: close has joined it, and a stream under
  // construction never had one.
  writeOffset = 0;
}

std::string audioStream::lastError() const {
  std::lock_guard<std::mutex> guard(errorMutex);
  return error;
}

void audioStream::keepError(std::string text) {
  std::lock_guard<std::mutex> guard(errorMutex);
  error = std::move(text);
}

bool audioStream::open(fillFunctionFn fill) {
  // Opening over an open (or partly open) stream would lose what it holds and
  // replace a running thread; it is refused, and the stream stays as it is.
  if (device || primaryBuffer || ringBuffer || thread.joinable()) {
    keepError("the sound output is already open");
    return false;
  }
  fillFunction = fill;
  keepError({});
  if (backend == nullptr) {
    keepError("no sound output back end");
    return false;
  }
  // Each step keeps what it obtained in the fields, so that close releases it
  // whether or not a later step fails.
  auto failed = [this](const char *step) {
    keepError(std::string(step) + ": " + backend->lastError());
    return false;
  };
  if (backend->createDevice() != 0)
    return failed("cannot open the sound device");
  device = true;
  if (backend->setCooperativeLevel() != 0)
    return failed("cannot claim the sound device");
  if (backend->createPrimary() != 0)
    return failed("cannot set up the sound device");
  primaryBuffer = true;
  if (backend->createRing(format, ringSize) != 0)
    return failed("cannot set up the ring");
  ringBuffer = true;
  // The ring's contents are not cleared: the first fill step writes from
  // offset 0 up to the play position, the whole ring while that is still 0.
  if (backend->playLooping() != 0)
    return failed("cannot start the ring");
  // A thread that does not start makes the open fail; the objects stay held
  // until close, like after any other failed step.
  if (backend->startThread(thread, &audioStream::streamThread, this) != 0)
    return failed("cannot start the output thread");
  running = true;
  return true;
}

ringFormat ringFormatFor(uint32_t rate) {
  ringFormat format = streamFormat;
  format.samplesPerSecond = rate;
  format.avgBytesPerSecond = rate * format.blockAlign;
  return format;
}

uint32_t ringBytesFor(uint32_t rate) {
  uint32_t frames = ringBytes / streamFormat.blockAlign;
  while (uint64_t{frames} * 1000 < uint64_t{rate} * 85)
    frames *= 2;
  return frames * streamFormat.blockAlign;
}

void audioStream::setRate(uint32_t rate) {
  format = ringFormatFor(rate);
  ringSize = ringBytesFor(rate);
}

bool audioStream::fill() {
  uint32_t playPosition = 0;
  // A failed read, or a position outside the ring, counts as position 0.
  if (backend->readPlayPosition(playPosition) != 0 || playPosition >= ringSize)
    playPosition = 0;

  // From writeOffset up to the play position around the ring; equal
  // positions mean the whole ring, so the count is never 0.
  uint32_t count = writeOffset < playPosition ? playPosition - writeOffset
                                              : ringSize - (writeOffset - playPosition);

  void *region1 = nullptr;
  void *region2 = nullptr;
  uint32_t size1 = 0;
  uint32_t size2 = 0;
  if (backend->lock(writeOffset, count, region1, size1, region2, size2) != 0) {
    // Restore the ring, play it again and lock again, pausing between
    // attempts. A ring that stays unlockable makes the step give up after
    // lockGiveUp, keeping the reason; a stop request ends the retry as well.
    const auto deadline = std::chrono::steady_clock::now() + lockGiveUp;
    do {
      if (std::chrono::steady_clock::now() >= deadline) {
        keepError("cannot refill the ring: " + backend->lastError());
        running = false;
        return false;
      }
      if (stopRequested) {
        running = false;
        return false;
      }
      backend->restore();
      backend->playLooping();
      outputThread::pause(lockRetryPause);
    } while (backend->lock(writeOffset, count, region1, size1, region2, size2) != 0);
  }

  if (fillFunction != nullptr) {
    if (region1 != nullptr && size1 != 0)
      fillFunction(region1, size1);
    if (region2 != nullptr && size2 != 0)
      fillFunction(region2, size2);
  }
  backend->unlock(region1, size1, region2, size2);

  writeOffset += count;
  if (writeOffset > ringSize - 1)
    writeOffset -= ringSize;

  const bool stop = stopRequested;
  if (stop)
    running = false;
  return !stop;
}

void audioStream::streamThread(audioStream *stream) {
  // The first fill runs at once; then fill, pause, fill, ... until a fill
  // step says to stop.
  while (stream->fill())
    outputThread::pause(fillPeriod);
}

void audioStream::close() {
  // The ring, the primary buffer and the device must outlive every fill step:
  // ask the thread to stop and wait until it has ended before releasing them.
  if (thread.joinable()) {
    stopRequested = true;
    thread.join();
  }
  if (backend != nullptr) {
    if (ringBuffer)
      backend->releaseRing();
    if (primaryBuffer) {
      backend->setVolume(0);
      backend->releasePrimary();
    }
    if (device)
      backend->releaseDevice();
  }
  reset();
}

} // namespace fcreplay
