// The vectorised mix paths and the choice among them. Each path clears the
// block and then adds the voices into it one by one; the 16-bit sums wrap, so
// the order of the additions does not matter and every path gives the frames
// and the voice states of mixStereoReference.
//
// A run of one voice inside its region is mixed sixteen frames at a time when
// the voice moves at most one byte per frame (every period from 80 up): the
// sixteen frames then read from sixteen consecutive bytes, whose offsets come
// from the accumulator in one vector computation. The AVX2 path picks the
// bytes with one shuffle, mixes each channel in a lane of its own and
// interleaves the lanes at the end, and mixes a voice inside a loop of up to
// 512 bytes to the end of the call without stopping at the wraps; the SSE2
// path picks the bytes one by one and adds into the interleaved block. Faster
// voices and the ends of regions take the scalar rules, and so do short loops
// on the SSE2 path.
#include "mixer/mixer.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "mixer/mixRuns.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) &&       \
    !defined(_WIN32)
#define FCREPLAY_X86_PATHS 1
#include <immintrin.h>
#endif

namespace fcreplay {

namespace {

using namespace mixruns;

// Mixes the voices one by one into a cleared block; Runs<Right> mixes the runs
// of a voice on the left (false) or right (true) channel.
template <template <bool> class Runs, void (*clearFrames)(int16_t *, uint32_t)>
int16_t *mixStereoVoiceByVoice(fcMixer &mixer, int16_t *output, uint32_t frameCount) {
  if (frameCount == 0) {
    return output;
  }
  // A channel is cleared by its first voice; one without voices keeps what
  // the block held.
  const uint32_t count = std::min<uint32_t>(mixer.voiceCount, voiceTotal);
  if (count >= 2) {
    clearFrames(output, frameCount);
  } else if (count == 1) {
    for (uint32_t frame = 0; frame < frameCount; ++frame) {
      output[2 * frame] = 0;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      mixVoiceFast<false, Runs<false>>(mixer.voices[i], output, frameCount);
    } else {
      mixVoiceFast<false, Runs<true>>(mixer.voices[i], output + 1, frameCount);
    }
  }
  return output + 2 * size_t{frameCount};
}

// The plain run loop into a lane of its own (stride 1).
struct scalarLaneRuns : checkedShortLoops<1> {
  static constexpr size_t stride = 1;
  template <bool Clear>
  static void run(int16_t *lane, const uint8_t *base, const uint8_t *, uint64_t &acc,
                  uint64_t totalStep, uint32_t frameCount, int32_t volume) {
    mixRun<Clear, 1>(lane, base, acc, totalStep, frameCount, volume);
  }
};

#ifdef FCREPLAY_X86_PATHS

// The largest step (in 1/65536 byte) at which 16 frames stay within 16 bytes.
constexpr uint64_t vectorStepLimit = 0x10000;
constexpr uint32_t blockFrames = 16;

// What a vector run needs: the step fits and at least 16 bytes from the run's
// first byte to the region's end can be read (the window of a block is moved
// back from the end, never before base).
inline bool vectorRunApplies(const uint8_t *base, const uint8_t *end, uint64_t totalStep) {
  return totalStep <= vectorStepLimit &&
         voicestep::addressOf(end) - voicestep::addressOf(base) >= blockFrames;
}

// Adds 16 contributions (frames 0-7 in lo, 8-15 in hi, as 16-bit values in
// 32-bit lanes) to one channel of 16 interleaved frames at frame.
template <bool Right>
__attribute__((target("sse2"))) inline void addFrames(int16_t *frame, __m128i c0, __m128i c1) {
  const __m128i zero = _mm_setzero_si128();
  __m128i parts[4];
  if constexpr (Right) {
    parts[0] = _mm_unpacklo_epi16(zero, c0);
    parts[1] = _mm_unpackhi_epi16(zero, c0);
    parts[2] = _mm_unpacklo_epi16(zero, c1);
    parts[3] = _mm_unpackhi_epi16(zero, c1);
  } else {
    parts[0] = _mm_unpacklo_epi16(c0, zero);
    parts[1] = _mm_unpackhi_epi16(c0, zero);
    parts[2] = _mm_unpacklo_epi16(c1, zero);
    parts[3] = _mm_unpackhi_epi16(c1, zero);
  }
  for (int k = 0; k < 4; ++k) {
    auto *at = reinterpret_cast<__m128i *>(frame + 8 * k);
    _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), parts[k]));
  }
}

// SSE2: the bytes are picked one by one, the rest is done 8 frames a vector.
template <bool Right> struct sse2Runs : checkedShortLoops<2> {
  static constexpr size_t stride = 2;
  template <bool Clear>
  __attribute__((target("sse2"))) static void
  run(int16_t *lane, const uint8_t *base, const uint8_t *, uint64_t &acc, uint64_t totalStep,
      uint32_t frameCount, int32_t volume) {
    static_assert(!Clear, "the vector paths add into a cleared block");
    int16_t *frame = lane - (Right ? 1 : 0);
    const __m128i level = _mm_set1_epi16(static_cast<int16_t>(volume));
    uint64_t a = acc;
    uint32_t done = 0;
    for (; frameCount - done >= blockFrames; done += blockFrames) {
      // Built in registers: a store of 16 bytes read back as one vector
      // would stall on the store forwarding.
      const auto at = [&](uint32_t k) {
        return static_cast<int16_t>(static_cast<int8_t>(base[(a + k * totalStep) >> 16]));
      };
      const __m128i c0 = _mm_mullo_epi16(
          _mm_setr_epi16(at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8)), level);
      const __m128i c1 = _mm_mullo_epi16(
          _mm_setr_epi16(at(9), at(10), at(11), at(12), at(13), at(14), at(15), at(16)), level);
      a += blockFrames * totalStep;
      addFrames<Right>(frame + 2 * done, c0, c1);
    }
    acc = a;
    mixRun<false>(lane + 2 * done, base, acc, totalStep, frameCount - done, volume);
  }
};

// The AVX2 lanes have room for 16 samples past any run, so that the last,
// partial block of a run is mixed as a whole one whose surplus frames add
// nothing.
constexpr uint32_t lanePadding = blockFrames;
static_assert(stemLanePadding >= lanePadding, "a stem's lane has the AVX2 lanes' room");

// The contributions of 16 frames whose byte offsets into the 16-byte window
// are the high halves of start + ahead0 (frames 1-4, 9-12) and start + ahead1
// (frames 5-8, 13-16), each below 32: one load, one shuffle, a multiply.
__attribute__((target("avx2"))) inline __m256i
avx2Pick(const uint8_t *window, __m256i start, __m256i ahead0, __m256i ahead1, __m256i level) {
  const __m256i o0 = _mm256_srli_epi32(_mm256_add_epi32(start, ahead0), 16);
  const __m256i o1 = _mm256_srli_epi32(_mm256_add_epi32(start, ahead1), 16);
  const __m256i o16 = _mm256_packs_epi32(o0, o1); // frames 1-8 | 9-16
  const __m128i index =
      _mm_packus_epi16(_mm256_castsi256_si128(o16), _mm256_extracti128_si256(o16, 1));
  const __m128i bytes =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(window)), index);
  return _mm256_mullo_epi16(_mm256_cvtepi8_epi16(bytes), level);
}

// The contributions of the 16 frames after the accumulator a, frames in the
// lanes of ahead0 and ahead1 at k * step. The block's bytes lie at offsets
// [first, first + 16) from base and before the region's end; the window
// starts at first or, near the end, at last (16 bytes before the end).
// Offsets into the window, ((a + k * step) >> 16) - window, are below 32
// (below 16 for the frames inside the region) and come from 32-bit sums below
// 33 * 65536.
__attribute__((target("avx2"))) inline __m256i avx2Block(const uint8_t *base, uint64_t a,
                                                         uint32_t step, uint64_t last,
                                                         __m256i ahead0, __m256i ahead1,
                                                         __m256i level) {
  const uint64_t window = std::min((a + step) >> 16, last);
  const __m256i start = _mm256_set1_epi32(
      static_cast<int32_t>(static_cast<uint32_t>(a) - (static_cast<uint32_t>(window) << 16)));
  return avx2Pick(base + window, start, ahead0, ahead1, level);
}

// The same for frames that never come near the end of their bytes: b is the
// accumulator of the block's first frame, ahead0 and ahead1 hold (k - 1) *
// step for the frames k of avx2Block, and the window starts at the first
// frame's byte.
__attribute__((target("avx2"))) inline __m256i
avx2OpenBlock(const uint8_t *base, uint32_t b, __m256i ahead0, __m256i ahead1, __m256i level) {
  const __m256i start = _mm256_set1_epi32(static_cast<int32_t>(b & 0xFFFFu));
  return avx2Pick(base + (b >> 16), start, ahead0, ahead1, level);
}

// Adds a block's contributions to the 16 samples at `at`.
__attribute__((target("avx2"))) inline void addBlock(int16_t *at, __m256i c) {
  auto *samples = reinterpret_cast<__m256i *>(at);
  _mm256_storeu_si256(samples, _mm256_add_epi16(_mm256_loadu_si256(samples), c));
}

// Adds the first `frames` (below 16) of a block's contributions; the lane has
// room for the other samples, which get nothing.
__attribute__((target("avx2"))) inline void addPartialBlock(int16_t *at, __m256i c,
                                                            uint32_t frames) {
  const __m256i inRun =
      _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(frames)),
                         _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  addBlock(at, _mm256_and_si256(c, inRun));
}

// AVX2, into a lane of 16-bit samples of its own (stride 1): the window of 16
// bytes that a block reads is loaded once and the bytes are picked by one
// shuffle with offsets computed from the accumulator.
struct avx2LaneRuns {
  static constexpr size_t stride = 1;
  template <bool Clear>
  __attribute__((target("avx2"))) static void
  run(int16_t *lane, const uint8_t *base, const uint8_t *end, uint64_t &acc, uint64_t totalStep,
      uint32_t frameCount, int32_t volume) {
    static_assert(!Clear, "the vector paths add into a cleared block");
    if (!vectorRunApplies(base, end, totalStep)) {
      mixRun<false, 1>(lane, base, acc, totalStep, frameCount, volume);
      return;
    }
    const auto step = static_cast<uint32_t>(totalStep);
    // k * step for the frames k = 1 .. 16 of a block, relative to the
    // accumulator before the block: at most 16 * 65536. The frames are spread
    // over the two vectors so that packing them within 128-bit halves gives
    // them in order.
    const __m256i steps = _mm256_set1_epi32(static_cast<int32_t>(step));
    const __m256i ahead0 = _mm256_mullo_epi32(_mm256_setr_epi32(1, 2, 3, 4, 9, 10, 11, 12), steps);
    const __m256i ahead1 = _mm256_mullo_epi32(_mm256_setr_epi32(5, 6, 7, 8, 13, 14, 15, 16), steps);
    const __m256i level = _mm256_set1_epi16(static_cast<int16_t>(volume));
    // The last window start that leaves 16 bytes before the region's end.
    const uint64_t last =
        uint64_t(voicestep::addressOf(end) - voicestep::addressOf(base)) - blockFrames;
    const uint64_t blockStep = uint64_t{blockFrames} * step;
    uint64_t a = acc;
    int16_t *at = lane;
    int16_t *const whole = lane + (frameCount & ~(blockFrames - 1));
    for (; at != whole; at += blockFrames) {
      addBlock(at, avx2Block(base, a, step, last, ahead0, ahead1, level));
      a += blockStep;
    }
    if (const uint32_t rest = frameCount % blockFrames; rest != 0) {
      // The frames past the run read bytes inside the window and are masked.
      addPartialBlock(at, avx2Block(base, a, step, last, ahead0, ahead1, level), rest);
    }
    acc += uint64_t{frameCount} * step;
  }

  // A voice that loops a region at most one byte a frame reaches the loop's
  // end exactly, never beyond it, so the wrap to the loop's start takes the
  // loop's length off its position: inside the loop, its position relative to
  // the loop's start (in 1/65536 byte) is a sum modulo the loop's length. The
  // loop's bytes repeated to a cycle of at least 16 bytes, and 16 bytes more,
  // make a copy of the loop in which every block has its window, so a loop
  // is mixed in whole blocks regardless of where the wraps fall.
  static constexpr uint32_t loopCopyLimit = 512;

  static bool takesLoop(const mixVoice &voice, uint64_t totalStep) {
    return totalStep <= vectorStepLimit && inLoop(voice) &&
           voicestep::addressOf(voice.repeatEnd) - voicestep::addressOf(voice.repeatStart) <=
               loopCopyLimit;
  }

  template <bool Clear>
  __attribute__((target("avx2"))) static void loop(mixVoice &voice, int16_t *lane,
                                                   uint32_t frameCount, int32_t volume) {
    static_assert(!Clear, "the vector paths add into a cleared block");
    const uint8_t *const loopStart = voice.repeatStart;
    const auto length = static_cast<uint32_t>(voice.repeatEnd - loopStart);
    const uint32_t cycleBytes =
        length >= blockFrames ? length : length * ((blockFrames + length - 1) / length);
    alignas(32) uint8_t copy[loopCopyLimit + 2 * blockFrames];
    if (length >= blockFrames) {
      std::memcpy(copy, loopStart, length);
      std::memcpy(copy + length, loopStart, blockFrames);
    } else {
      for (uint32_t i = 0, j = 0; i < cycleBytes + blockFrames; ++i) {
        copy[i] = loopStart[j];
        j = j + 1 == length ? 0 : j + 1;
      }
    }
    const auto step = static_cast<uint32_t>(totalStepOf(voice));
    const uint32_t cycle = cycleBytes << 16;
    const uint32_t blockStep = blockFrames * step;
    const uint32_t first =
        (static_cast<uint32_t>(voice.position - loopStart) << 16) + voice.fraction;
    const __m256i steps = _mm256_set1_epi32(static_cast<int32_t>(step));
    const __m256i ahead0 = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11), steps);
    const __m256i ahead1 = _mm256_mullo_epi32(_mm256_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15), steps);
    const __m256i level = _mm256_set1_epi16(static_cast<int16_t>(volume));
    // b, the accumulator of a block's first frame, stays in [step, cycle +
    // step): the voice's position before the block is below the cycle, so
    // the block's window starts at cycleBytes at the latest and ends within
    // the copy.
    int16_t *at = lane;
    int16_t *const whole = lane + (frameCount & ~(blockFrames - 1));
    uint32_t b = first + step;
    const uint32_t wrapAt = cycle + step;
    for (; at != whole; at += blockFrames) {
      addBlock(at, avx2OpenBlock(copy, b, ahead0, ahead1, level));
      b += blockStep;
      b -= b >= wrapAt ? cycle : 0;
    }
    if (const uint32_t rest = frameCount % blockFrames; rest != 0) {
      addPartialBlock(at, avx2OpenBlock(copy, b, ahead0, ahead1, level), rest);
    }
    const uint64_t last = (first + uint64_t{frameCount} * step) % (uint64_t{length} << 16);
    voice.position = loopStart + (last >> 16);
    voice.fraction = static_cast<uint32_t>(last & 0xFFFFu);
  }

  // Frame by frame until the voice is inside its loop, which it is after its
  // next wrap at the latest, then as a loop.
  template <bool Clear>
  __attribute__((target("avx2"))) static void shortLoop(mixVoice &voice, int16_t *lane,
                                                        uint32_t frameCount, int32_t volume) {
    static_assert(!Clear, "the vector paths add into a cleared block");
    const uint64_t totalStep = totalStepOf(voice);
    if (totalStep > vectorStepLimit) {
      mixChecked<false, true, stride>(voice, lane, frameCount, volume);
      return;
    }
    uint32_t frame = 0;
    for (; frame < frameCount && !takesLoop(voice, totalStep); ++frame) {
      mixOneFrame<false>(voice, lane[frame], volume);
    }
    if (frame < frameCount) {
      loop<false>(voice, lane + frame, frameCount - frame, volume);
    }
  }
};

// The AVX2 path: the two channels are mixed in lanes of their own, in chunks,
// and then interleaved into the block.
constexpr uint32_t chunkFrames = 1024;

__attribute__((target("avx2"))) void interleave(const int16_t *left, const int16_t *right,
                                                int16_t *frames, uint32_t frameCount) {
  uint32_t frame = 0;
  for (; frame + 16 <= frameCount; frame += 16) {
    const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i *>(left + frame));
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i *>(right + frame));
    const __m256i lo = _mm256_unpacklo_epi16(l, r); // frames 0-3, 8-11
    const __m256i hi = _mm256_unpackhi_epi16(l, r); // frames 4-7, 12-15
    auto *out = reinterpret_cast<__m256i *>(frames + 2 * frame);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  for (; frame < frameCount; ++frame) {
    frames[2 * frame] = left[frame];
    frames[2 * frame + 1] = right[frame];
  }
}

__attribute__((target("avx2"))) void clearLanes(int16_t *left, int16_t *right,
                                                uint32_t frameCount) {
  for (uint32_t frame = 0; frame < frameCount; frame += 16) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(left + frame), _mm256_setzero_si256());
    _mm256_store_si256(reinterpret_cast<__m256i *>(right + frame), _mm256_setzero_si256());
  }
}

int16_t *mixStereoLanesAvx2(fcMixer &mixer, int16_t *output, uint32_t frameCount) {
  alignas(32) int16_t left[chunkFrames + lanePadding];
  alignas(32) int16_t right[chunkFrames + lanePadding];
  const uint32_t count = std::min<uint32_t>(mixer.voiceCount, voiceTotal);
  int16_t *frames = output;
  for (uint32_t done = 0; done < frameCount;) {
    const uint32_t n = std::min(chunkFrames, frameCount - done);
    clearLanes(left, right, n);
    for (uint32_t i = 0; i < count; ++i) {
      mixVoiceFast<false, avx2LaneRuns>(mixer.voices[i], i % 2 == 0 ? left : right, n);
    }
    interleave(left, right, frames, n);
    frames += 2 * size_t{n};
    done += n;
  }
  return frames;
}

// Clears frames with vector stores (a short memset costs more).
__attribute__((target("sse2"))) void clearSse2(int16_t *frames, uint32_t frameCount) {
  uint32_t frame = 0;
  for (; frame + 4 <= frameCount; frame += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(frames + 2 * frame), _mm_setzero_si128());
  }
  std::memset(frames + 2 * frame, 0, 4 * size_t{frameCount - frame});
}

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

#endif // FCREPLAY_X86_PATHS

#ifdef FCREPLAY_X86_PATHS
constexpr mixPath allPaths[] = {
    {"scalar", mixStereoScalar},
    {"sse2", mixStereoSse2},
    {"avx2", mixStereoAvx2},
};
#else
constexpr mixPath allPaths[] = {{"scalar", mixStereoScalar}};
#endif

// Asked of the processor at every call rather than cached: the library keeps
// no state outside the player objects, and the question costs next to nothing
// beside a block of frames.
std::span<const mixPath> pathsOfThisMachine() {
#ifdef FCREPLAY_X86_PATHS
  return {allPaths, size_t{hasAvx2() ? 3u : 2u}};
#else
  return {allPaths, 1};
#endif
}

} // namespace

#ifdef FCREPLAY_X86_PATHS
int16_t *mixStereoSse2(fcMixer &mixer, int16_t *output, uint32_t frameCount) {
  return mixStereoVoiceByVoice<sse2Runs, clearSse2>(mixer, output, frameCount);
}

int16_t *mixStereoAvx2(fcMixer &mixer, int16_t *output, uint32_t frameCount) {
  // A channel without voices keeps what the block held, which the lanes do
  // not: with fewer than two voices the block is mixed in place.
  if (std::min<uint32_t>(mixer.voiceCount, voiceTotal) < 2) {
    return mixStereoScalar(mixer, output, frameCount);
  }
  return mixStereoLanesAvx2(mixer, output, frameCount);
}
#endif

std::span<const mixPath> mixPaths() { return pathsOfThisMachine(); }

void mixVoicesToLane(fcMixer &mixer, uint32_t voiceMask, int16_t *lane, uint32_t frameCount) {
  std::memset(lane, 0, sizeof(int16_t) * (size_t{frameCount} + stemLanePadding));
  const uint32_t count = std::min<uint32_t>(mixer.voiceCount, voiceTotal);
#ifdef FCREPLAY_X86_PATHS
  const bool avx2 = std::string_view(pathsOfThisMachine().back().name) == "avx2";
#else
  const bool avx2 = false;
#endif
  for (uint32_t i = 0; i < count; ++i) {
    if (((voiceMask >> i) & 1u) == 0)
      continue;
#ifdef FCREPLAY_X86_PATHS
    if (avx2) {
      mixVoiceFast<false, avx2LaneRuns>(mixer.voices[i], lane, frameCount);
      continue;
    }
#endif
    mixVoiceFast<false, scalarLaneRuns>(mixer.voices[i], lane, frameCount);
  }
  (void)avx2;
}

int16_t *mixStereo(fcMixer &mixer, int16_t *output, uint32_t frameCount) {
  // AVX2 where the processor has it, else the scalar path, which outruns the
  // SSE2 one (its bytes are gathered one by one).
  const mixPath &best = pathsOfThisMachine().back();
  const mixRoutineFn chosen =
      std::string_view(best.name) == "avx2" ? best.routine : mixStereoScalar;
  return chosen(mixer, output, frameCount);
}

} // namespace fcreplay
