// Streaming sound output: a looping ring of 16-bit stereo PCM (16384 bytes at
// 44100 Hz by default) that plays on the sound device, and a thread of its
// own that refills the part of the ring the device has played since the
// previous fill.
//
// The ring logic (geometry, write offset, fill rule, thread and flags) lives in
// `audioStream` and is written once. The platform operations it needs sit
// behind `outputBackend`: the ALSA back end (alsaBackend.h) plays on a real
// device on Linux, the DirectSound back end (directSoundBackend.h) on
// Windows, the simulated back end (simulatedBackend.h) lets tests steer the play
// position and the failures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "output/outputThread.h"

namespace fcreplay {

class audioStream;

// Ring size in bytes: 4096 frames of two signed 16-bit samples.
inline constexpr uint32_t ringBytes = 16384;
// Pause between two fill steps of the output thread.
inline constexpr std::chrono::milliseconds fillPeriod{50};

// PCM format of the ring, field for field as the platform takes it.
struct ringFormat {
  uint16_t formatTag = 1; // 1: integer PCM
  uint16_t channels = 2;
  uint32_t samplesPerSecond = 44100;
  uint32_t avgBytesPerSecond = 176400;
  uint16_t blockAlign = 4;
  uint16_t bitsPerSample = 16;
  uint16_t extraSize = 0;
};

inline constexpr ringFormat streamFormat{};

// The ring's format and size for `rate` frames per second: the ring holds
// 4096 frames, doubled until it lasts at least 85 ms (8192 frames from
// 48189 Hz, 16384 from 96377 Hz), well over the fill period.
ringFormat ringFormatFor(uint32_t rate);
uint32_t ringBytesFor(uint32_t rate);

// The platform operations that the stream needs. Every operation returns an
// int status, 0 for success and anything else for failure; on failure the back
// end keeps a readable reason in lastError(). The stream examines only the
// results it relies on (see audioStream).
//
// Objects are created in the order device, cooperative level, primary buffer,
// ring, and released in the order ring, primary buffer, device. Between the
// start of the output thread and its end only that thread calls the ring
// operations (position, lock, unlock, restore, playLooping).
class outputBackend {
public:
  virtual ~outputBackend() = default;

  virtual int createDevice() = 0;
  // Claims the device for the program's use. The stream has no window to
  // offer; what the claim amounts to is the back end's choice.
  virtual int setCooperativeLevel() = 0;
  // The device-wide buffer, whose format is left as the device has it.
  virtual int createPrimary() = 0;
  // Creates the ring: `bytes` bytes in `format`, able to play in a loop.
  virtual int createRing(const ringFormat &format, uint32_t bytes) = 0;
  virtual int playLooping() = 0;
  // The byte offset in the ring up to which the device has consumed data.
  virtual int readPlayPosition(uint32_t &playPosition) = 0;
  // Up to two writable regions that together cover `bytes` bytes of the ring
  // from `offset`; the second is present only when the span wraps past the
  // end of the ring (otherwise it is null with size 0).
  virtual int lock(uint32_t offset, uint32_t bytes, void *&region1, uint32_t &size1, void *&region2,
                   uint32_t &size2) = 0;
  virtual int unlock(void *region1, uint32_t size1, void *region2, uint32_t size2) = 0;
  virtual int restore() = 0;
  // Sets the primary buffer's attenuation in hundredths of a decibel.
  virtual int setVolume(int32_t attenuation) = 0;
  virtual void releaseRing() = 0;
  virtual void releasePrimary() = 0;
  virtual void releaseDevice() = 0;

  // Starts the output thread running procedure(stream) in `thread`. The
  // default starts it with outputThread::start and fails when the system
  // cannot start one.
  virtual int startThread(outputThread &thread, void (*procedure)(audioStream *),
                          audioStream *stream);

  // Why the most recent failing operation failed.
  const std::string &lastError() const { return error; }

protected:
  // Keeps `text` as the reason of the failure and returns -1.
  int fail(std::string text);

private:
  std::string error;
};

using fillFunctionFn = void (*)(void *destination, uint32_t byteCount);

// The stream: one looping ring on one back end, kept filled by one thread.
//
// Threads: the owner's thread calls open and close; the output thread runs
// streamThread and with it every fill step and the fill function. After open
// has started the thread, only the output thread uses writeOffset and the
// ring's operations until close has joined it. `running` and `stopRequested`
// are read and written by both threads and are therefore atomic.
class audioStream {
public:
  explicit audioStream(outputBackend *backend);
  ~audioStream();
  audioStream(const audioStream &) = delete;
  audioStream &operator=(const audioStream &) = delete;

  // Keeps fill in fillFunction, sets up the device, the ring and the output
  // thread. True when the stream is playing. A failed open keeps what it
  // obtained until close.
  bool open(fillFunctionFn fill);
  // One fill step; true while the output thread is to go on.
  bool fill();
  // Ends the output thread (joining it), releases what open obtained, resets.
  void close();
  // Forgets the platform objects and the thread and clears the flags and the
  // write offset; leaves fillFunction and backend alone.
  void reset();
  static void streamThread(audioStream *stream);

  // The back end used by the next open; only while closed.
  void setBackend(outputBackend *newBackend) { backend = newBackend; }
  // The rate of the next open (the ring's format and size); only while
  // closed.
  void setRate(uint32_t rate);
  outputBackend *currentBackend() const { return backend; }
  // Why the most recent open failed or the output thread gave up; empty when
  // nothing failed since the last successful open.
  std::string lastError() const;

  fillFunctionFn fillFunction = nullptr;
  outputBackend *backend;
  bool device = false;              // the back end holds the device
  bool primaryBuffer = false;       // the back end holds the primary buffer
  bool ringBuffer = false;          // the back end holds the ring
  outputThread thread;              // not joinable: no thread
  ringFormat format = streamFormat; // the ring's format (setRate)
  uint32_t ringSize = ringBytes;    // the ring's bytes (setRate)
  uint32_t writeOffset = 0;         // where the next fill begins; 0..ringSize - 1
  std::atomic<bool> running{false};
  std::atomic<bool> stopRequested{false};

  // The lock retry: the pause between attempts and how long the fill step
  // keeps trying before it gives up.
  std::chrono::milliseconds lockRetryPause{1};
  std::chrono::milliseconds lockGiveUp{2000};

private:
  void keepError(std::string text);

  mutable std::mutex errorMutex;
  std::string error;
};

// The program's one stream, on the platform's back end (ALSA on Linux,
// DirectSound on Windows) unless outputSetBackend chose another one.
extern audioStream soundStream;

// Opens soundStream with `fill`, which renders the sound. 0 when the stream is
// running, -1 when opening failed (outputLastError tells why).
int outputStart(fillFunctionFn fill);
// Closes soundStream; 0.
int outputStop();
// Chooses the back end for the next outputStart; null selects the built-in
// back end. Only while the stream is closed.
void outputSetBackend(outputBackend *backend);
// Sets the output rate of the next outputStart, in frames per second (44100
// unless set). Only while the stream is closed.
void outputSetRate(uint32_t rate);
// Names the device that the built-in back end opens; null or empty selects
// the default device (DirectSound opens no other). Only while the stream is
// closed.
void outputSetDevice(const char *name);
// Why output could not start, or why the output thread gave up.
std::string outputLastError();
// While soundStream plays: how long sound that the fill function has just
// written may take at most to reach the device's output (one ring on other
// back ends than the built-in one).
std::chrono::milliseconds outputLatency();

} // namespace fcreplay
