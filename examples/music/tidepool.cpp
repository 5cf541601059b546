// "Tidepool" — an SMOD module in D major at about 107 beats per minute.
//
// Channel 0 (left): lead. First a pulse whose width sweeps to and fro
//   (0xE4 through the built-in pulse waveforms, without restarting the
//   note); in the last section a soft flute on a 16-byte built-in waveform,
//   picked by the track step's sound transpose and moved down an octave by
//   its transpose so that it sounds at the same pitch.
// Channel 1 (right): bass, a looped sample of the module's own.
// Channel 2 (left): arpeggiated seventh chords with a looping tremolo
//   envelope (0xE0 in the volume sequence).
// Channel 3 (right): drums, one-shot samples of the module's own.
//
// Form, one bar = 16 rows at speed 7 (2.24 s): intro (4 bars), A (8), B (8),
// A with the flute (8); then the song starts over from the intro.
#include "songKit.h"
#include "songs.h"

namespace fcreplay::music {
namespace {

// Sound numbers: samples 0-9 are the module's own, 10-56 the built-in
// waveforms (built-in waveform k is sound 10 + k).
enum : uint8_t {
  sKick = 0,
  sSnare,
  sHat,
  sBass,
  sOpenHat,
  wPulseSquare = 10 + 16, // built-in 16-29: pulses, n of 32 bytes low
  wSoftSine = 10 + 44,    // built-in 44 and 45: 16-byte sine-like waves
  wSoftSine2 = 10 + 45,
};

enum : uint8_t {
  fLeadPulse,
  fFlute,
  fArpMaj7,
  fArpMin7,
  fArpMajor,
  fBass,
  fKick,
  fSnare,
  fHat,
  fOpenHat,
};

enum : uint8_t {
  iLeadPulse,
  iFlute, // iLeadPulse + 1: the last section's sound transpose
  iArpMaj7,
  iArpMin7,
  iArpMajor,
  iBass,
  iKick,
  iSnare,
  iHat,
  iOpenHat,
};

struct Chord {
  const char *root; // arpeggio root, 7 to 18; the bass plays it where it lies
  uint8_t inst;
};

std::vector<kit::Row> bassBar(const Chord &c) {
  std::string r = c.root, up = shiftNote(c.root, 12), fifth = shiftNote(c.root, 7);
  return rows(r + " . . " + r + " . . " + up + " . . . " + r + " . " + fifth + " . " + up + " .",
              iBass);
}

std::vector<kit::Row> arpBar(const Chord &c) {
  std::string r = c.root;
  return rows(r + " . . . . . . . " + r + " . . . . . . .", c.inst);
}

const std::map<char, uint8_t> drumKit = {{'k', iKick}, {'s', iSnare}, {'h', iHat}, {'o', iOpenHat}};

const Chord D{"D-1", iArpMaj7}, Bm{"B-0", iArpMin7}, G{"G-0", iArpMaj7}, A{"A-0", iArpMajor},
    Em{"E-1", iArpMin7}, Fsm{"F#1", iArpMin7};

} // namespace

kit::ModuleDesc tidepool() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::smod;

  const uint32_t rate = playbackRate(36);
  auto sample = [](std::vector<int8_t> data, uint16_t repeatLength = 1) {
    kit::Sample s;
    s.data = std::move(data);
    s.repeatLength = repeatLength; // 1: one-shot
    return s;
  };
  m.samples[sKick] = sample(kickDrum(rate));
  m.samples[sSnare] = sample(snareDrum(rate, 21));
  m.samples[sHat] = sample(hiHat(rate, 50, 23));
  m.samples[sBass] = sample(harmonics(64, {100, 35, 12}), 32); // round bass, looped whole
  m.samples[sOpenHat] = sample(hiHat(rate, 220, 25));

  m.freqSeqs.resize(10);
  // Pulse width sweep: one built-in pulse per tick, from square (16 of 32
  // bytes low) to 23 of 32 and back, looping behind the first selection.
  std::vector<uint8_t> pwm = {0xE2, wPulseSquare, 0};
  for (int n : {1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0})
    pwm.insert(pwm.end(), {0xE4, uint8_t(wPulseSquare + n), 0});
  pwm.insert(pwm.end(), {0xE0, 3});
  m.freqSeqs[fLeadPulse] = pwm;
  // Flute: an octave breath for one tick, then the note; the vibrato
  // deepens after 20 ticks.
  m.freqSeqs[fFlute] = {0xE2, wSoftSine, 12, 0, 0xE8, 20, 0xE3, 1, 2, 0xE1};
  m.freqSeqs[fArpMaj7] = {0xE2, wSoftSine2, 0, 0, 4, 4, 7, 7, 11, 11, 0xE0, 2};
  m.freqSeqs[fArpMin7] = {0xE2, wSoftSine2, 0, 0, 3, 3, 7, 7, 10, 10, 0xE0, 2};
  m.freqSeqs[fArpMajor] = {0xE2, wSoftSine2, 0, 0, 4, 4, 7, 7, 12, 12, 0xE0, 2};
  m.freqSeqs[fBass] = {0xE2, sBass, 0, 0xE1};
  m.freqSeqs[fKick] = {0xE2, sKick, 0x80 | 36, 0xE1};
  m.freqSeqs[fSnare] = {0xE2, sSnare, 0x80 | 36, 0xE1};
  m.freqSeqs[fHat] = {0xE2, sHat, 0x80 | 36, 0xE1};
  m.freqSeqs[fOpenHat] = {0xE2, sOpenHat, 0x80 | 36, 0xE1};

  m.volSeqs.resize(10);
  // Envelopes: an attack with a short slide up (0xEA), a hold (0xE8) and a
  // fade in plain steps. A volume slide still running at the next note
  // would hold that note's envelope, so every slide ends within the
  // shortest gap between two notes of its instrument (14 ticks).
  m.volSeqs[iLeadPulse] = {.speed = 3,
                           .freqSeq = fLeadPulse,
                           .vibSpeed = 1,
                           .vibDepth = 1,
                           .vibDelay = 10,
                           .data = withFade({20, 0xEA, 8, 3, 0xE8, 14}, 42, 2)};
  m.volSeqs[iFlute] = {.speed = 3,
                       .freqSeq = fFlute,
                       .vibSpeed = 1,
                       .vibDepth = 1,
                       .vibDelay = 12,
                       .data = withFade({12, 0xEA, 12, 4, 0xE8, 24}, 58, 2)};
  // Chords: a short fall, then a tremolo that loops (0xE0 to byte 11 of the
  // block, the first tremolo entry) every 12 ticks.
  const std::vector<uint8_t> tremolo = {40, 0xEA, uint8_t(-2), 6,  0xE8, 6,    30,
                                        28, 26,   24,          26, 28,   0xE0, 11};
  m.volSeqs[iArpMaj7] = {.speed = 2, .freqSeq = fArpMaj7, .data = tremolo};
  m.volSeqs[iArpMin7] = {.speed = 2, .freqSeq = fArpMin7, .data = tremolo};
  m.volSeqs[iArpMajor] = {.speed = 2, .freqSeq = fArpMajor, .data = tremolo};
  m.volSeqs[iBass] = {
      .speed = 2, .freqSeq = fBass, .data = withFade({58, 0xEA, uint8_t(-2), 3, 0xE8, 6}, 50, 2)};
  m.volSeqs[iKick] = {.speed = 1, .freqSeq = fKick, .data = {64, 0xE1}};
  m.volSeqs[iSnare] = {.speed = 1, .freqSeq = fSnare, .data = {60, 0xE1}};
  m.volSeqs[iHat] = {.speed = 1, .freqSeq = fHat, .data = {46, 0xE1}};
  m.volSeqs[iOpenHat] = {.speed = 1, .freqSeq = fOpenHat, .data = {42, 0xE1}};

  const std::vector<std::string> partA = {
      "F#2 . . . A-2 . . . D-3 . . . . . C#3 .",   // D
      "D-3 . . . B-2 . . . F#2 . . . . . . .",     // Bm
      "G-2 . . . B-2 . D-3 . . . . . E-3 . D-3 .", // G
      "C#3 . . . . . . . A-2 . . . . . . .",       // A
      "F#2 . . . A-2 . . . D-3 . . . F#3 . E-3 .", // D
      "D-3 . . . . . C#3 . B-2 . . . . . . .",     // Bm
      "G-2 . . . B-2 . . . E-3 . . . D-3 . B-2 .", // Em
      "C#3 . . . . . . . E-3 . . . . . . .",       // A
  };
  // B's fourth bar scoops from A up to B: portamento 4 for one row (info
  // 0x44) at speed 7 lowers the period by 28, from 254 to 226.
  const std::vector<std::string> partB = {
      "B-2 . . . D-3 . . . G-3 . . . F#3 . E-3 .",   // G
      "E-3 . . . . . . . C#3 . . . . . A-2 .",       // A
      "C#3 . . . . . A-2 . F#3 . . . E-3 . C#3 .",   // F#m
      "A-2^ ~68 . . . . . . . . . . F#2 . A-2 .",    // Bm
      "D-3 . . . B-2 . D-3 . G-3 . . . F#3 . G-3 .", // G
      "A-3 . . . . . G-3 . F#3 . . . E-3 . . .",     // A
      "F#3 . . . . . . . . . . . . . . .",           // D
      ". . . . . . . . D-3 . . . E-3 . . .",         // D
  };
  const std::string rest = ". . . . . . . . . . . . . . . .";
  const std::string groove = "k . h . s . h . . k h . s . h h";
  const std::string sparse = "k . h . . . h . k . h . . . h .";
  const std::string turn = "k . h . s . h . . k h . s s o .";

  std::vector<StepRows> steps;
  auto section = [&](const std::vector<Chord> &chords, const std::vector<std::string> &lead,
                     const std::vector<std::string> &drums, bool flute) {
    for (size_t b = 0; b < chords.size(); b += 2) {
      StepRows s;
      s.speed = steps.empty() ? 7 : 0;
      s.channels[0] = join(rows(lead[b], iLeadPulse), rows(lead[b + 1], iLeadPulse));
      s.channels[1] = join(bassBar(chords[b]), bassBar(chords[b + 1]));
      s.channels[2] = join(arpBar(chords[b]), arpBar(chords[b + 1]));
      s.channels[3] = join(rows(drums[b], 0, drumKit), rows(drums[b + 1], 0, drumKit));
      if (flute) {
        s.transpose[0] = -12;
        s.soundTranspose[0] = iFlute - iLeadPulse;
      }
      steps.push_back(s);
    }
  };
  const std::vector<Chord> introChords = {D, Bm, G, A};
  const std::vector<Chord> chordsA = {D, Bm, G, A, D, Bm, Em, A};
  const std::vector<Chord> chordsB = {G, A, Fsm, Bm, G, A, D, D};
  const std::vector<std::string> drumsA = {groove, groove, groove, groove,
                                           groove, groove, groove, turn};

  section(introChords, {rest, rest, rest, rest}, {sparse, sparse, groove, turn}, false);
  section(chordsA, partA, drumsA, false);
  section(chordsB, partB, drumsA, false);
  section(chordsA, partA, drumsA, true);

  arrange(m, steps);
  // Spare bytes that a player may overwrite with its silent sequence.
  m.trailer.assign(8, 0);
  return m;
}

} // namespace fcreplay::music
