// "Dawn Patrol" — an FC14 module in A minor at 125 beats per minute.
//
// Channel 0 (left): lead, two instruments on the same patterns (the second
//   verse picks the other one through the track step's sound transpose).
// Channel 1 (right): bass.
// Channel 2 (left): arpeggiated chords, minor and major frequency sequences.
// Channel 3 (right): drums from a sample pack (kick, snare, two hi-hats) and
//   toms made of a sine waveform with a pitch bend.
//
// Form, one bar = 16 rows at speed 6 (1.92 s): intro (4 bars), verse (8),
// chorus (8), verse with the second lead (8), chorus (8), and a one-bar drum
// break whose patterns end early with the 0x49 marker; then the song starts
// over from the intro.
#include "songKit.h"
#include "songs.h"

namespace fcreplay::music {
namespace {

// Sound numbers: the module's own waveforms start at 10.
enum : uint8_t {
  wLeadBright = 10,
  wLeadSoft,
  wArp,
  wBassWarm,
  wSine,
  wBassBright,
  wLeadPulse,
};

// Frequency sequences.
enum : uint8_t {
  fLeadA,
  fLeadB,
  fArpMinor,
  fArpMajor,
  fBass,
  fKick,
  fSnare,
  fHat,
  fOpenHat,
  fLeadHold,
  fTom,
};

// Volume sequences: the instrument numbers used in the patterns.
enum : uint8_t {
  iLeadA,
  iLeadB, // iLeadA + 1: the second verse's sound transpose
  iArpMinor,
  iArpMajor,
  iBass,
  iKick,
  iSnare,
  iHat,
  iOpenHat,
  iTom,
};

constexpr uint8_t drumPack = 0; // sample 0 holds the drum sample pack

struct Chord {
  const char *root; // arpeggio root, 16 to 27; the bass plays it an octave lower
  bool minor;
};

std::vector<kit::Row> bassBar(const Chord &c) {
  std::string r = shiftNote(c.root, -12), up = c.root, fifth = shiftNote(c.root, -5);
  return rows(r + " . . " + r + " . . " + up + " . " + r + " . " + r + " . " + up + " . " + fifth +
                  " .",
              iBass);
}

std::vector<kit::Row> arpBar(const Chord &c) {
  std::string r = c.root;
  return rows(r + " . . . . . " + r + " . . . . . " + r + " . . .",
              c.minor ? iArpMinor : iArpMajor);
}

const std::map<char, uint8_t> drumKit = {{'k', iKick}, {'s', iSnare}, {'h', iHat}, {'o', iOpenHat}};

const Chord Am{"A-1", true}, Dm{"D-2", true}, C{"C-2", false}, E{"E-1", false}, F{"F-1", false},
    G{"G-1", false};

} // namespace

kit::ModuleDesc dawnPatrol() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;

  m.waveforms = {
      harmonics(32, {100, 50, 33, 25, 20, 16, 14}),             // wLeadBright: a soft-edged saw
      harmonics(32, {100, 0, 28, 0, 10}),                       // wLeadSoft: a rounded square
      harmonics(32, {100, 45, 20, 8}),                          // wArp
      harmonics(64, {100, 55, 30, 15, 8}),                      // wBassWarm
      harmonics(32, {100}),                                     // wSine
      harmonics(64, {100, 50, 33, 25, 20, 17, 14, 12, 11, 10}), // wBassBright
  };
  // wLeadPulse: a quarter-duty pulse without a DC offset.
  std::vector<int8_t> pulse(32, -30);
  for (int i = 0; i < 8; ++i)
    pulse[size_t(i)] = 90;
  m.waveforms.push_back(pulse);

  // Drums: sub-samples of a pack, tuned for playback at note index 36 (the
  // fixed note 0xA4 in their frequency sequences).
  const uint32_t rate = playbackRate(36);
  m.samples[drumPack].pack = {
      {.data = kickDrum(rate)},
      {.data = snareDrum(rate, 7)},
      {.data = hiHat(rate, 60, 11)},
      {.data = hiHat(rate, 260, 13)},
  };

  m.freqSeqs.resize(11);
  // Lead A: the bright wave for two ticks, then the soft one (0xE7 to the
  // shared hold sequence), and a deeper vibrato once the note has sounded
  // for half a second.
  m.freqSeqs[fLeadA] = {0xE2, wLeadBright, 0, 0, 0xE7, fLeadHold};
  m.freqSeqs[fLeadHold] = {0xE4, wLeadSoft, 0, 0xE8, 24, 0xE3, 1, 2, 0xE1};
  // Lead B: the pulse wave, softened to the rounded square once the note
  // has sounded for 0.6 s, with a wider vibrato from then on.
  m.freqSeqs[fLeadB] = {0xE2, wLeadPulse, 0, 0xE8, 30, 0xE3, 1, 2, 0xE4, wLeadSoft, 0, 0xE1};
  // Arpeggios, two ticks per chord note, looping after the sound selection.
  m.freqSeqs[fArpMinor] = {0xE2, wArp, 0, 0, 3, 3, 7, 7, 12, 12, 0xE0, 2};
  m.freqSeqs[fArpMajor] = {0xE2, wArp, 0, 0, 4, 4, 7, 7, 12, 12, 0xE0, 2};
  // Bass: a bright attack tick, then the warm wave without a restart.
  m.freqSeqs[fBass] = {0xE2, wBassBright, 0, 0xE4, wBassWarm, 0, 0xE1};
  // Drums play at a fixed note whatever the pattern says.
  m.freqSeqs[fKick] = {0xE9, drumPack, 0, 0x80 | 36, 0xE1};
  m.freqSeqs[fSnare] = {0xE9, drumPack, 1, 0x80 | 36, 0xE1};
  m.freqSeqs[fHat] = {0xE9, drumPack, 2, 0x80 | 36, 0xE1};
  m.freqSeqs[fOpenHat] = {0xE9, drumPack, 3, 0x80 | 36, 0xE1};
  // Tom: a sine bent downwards. A running bend carries on into the next
  // note, so it ends (5 steps, one every second tick) before the next hit.
  m.freqSeqs[fTom] = {0xE2, wSine, 0xEA, uint8_t(-16), 5, 0, 0xE1};

  m.volSeqs.resize(10);
  // Envelopes: an attack with a short slide up (0xEA), a hold (0xE8), then
  // a fade to silence in plain steps, so that no note outlasts its phrase.
  // A volume slide that is still running when the next note starts carries
  // on and holds that note's envelope, so every slide here ends within the
  // shortest gap between two notes of its instrument (12 ticks).
  m.volSeqs[iLeadA] = {.speed = 3,
                       .freqSeq = fLeadA,
                       .vibSpeed = 1,
                       .vibDepth = 1,
                       .vibDelay = 14,
                       .data = withFade({40, 0xEA, 5, 4, 0xE8, 12}, 58, 2)};
  m.volSeqs[iLeadB] = {.speed = 2,
                       .freqSeq = fLeadB,
                       .vibSpeed = 1,
                       .vibDepth = 1,
                       .vibDelay = 8,
                       .data = withFade({56, 0xEA, 2, 3, 0xE8, 16}, 58, 2)};
  const std::vector<uint8_t> arpEnvelope = withFade({48, 0xEA, uint8_t(-2), 5, 0xE8, 6}, 36, 2);
  m.volSeqs[iArpMinor] = {.speed = 2, .freqSeq = fArpMinor, .data = arpEnvelope};
  m.volSeqs[iArpMajor] = {.speed = 2, .freqSeq = fArpMajor, .data = arpEnvelope};
  m.volSeqs[iBass] = {
      .speed = 2, .freqSeq = fBass, .data = withFade({62, 0xEA, uint8_t(-2), 3, 0xE8, 4}, 54, 2)};
  m.volSeqs[iKick] = {.speed = 1, .freqSeq = fKick, .data = {64, 0xE1}};
  m.volSeqs[iSnare] = {.speed = 1, .freqSeq = fSnare, .data = {64, 0xE1}};
  m.volSeqs[iHat] = {.speed = 1, .freqSeq = fHat, .data = {48, 0xE1}};
  m.volSeqs[iOpenHat] = {.speed = 1, .freqSeq = fOpenHat, .data = {44, 0xE1}};
  m.volSeqs[iTom] = {
      .speed = 1, .freqSeq = fTom, .data = {64, 0xE8, 2, 0xEA, uint8_t(-8), 4, 24, 16, 8, 0, 0xE1}};

  // Lead lines, one bar per string.
  const std::vector<std::string> verse = {
      "A-2 . . . . . C-3 . E-3 . . . D-3 . C-3 .", // Am
      "A-2 . . . . . . . . . . . G-2 . A-2 .",     // F
      "G-2 . . . . . E-2 . G-2 . . . C-3 . . .",   // C
      "B-2 . . . . . . . A-2 . G-2 . D-2 . . .",   // G
      "A-2 . . . . . C-3 . E-3 . . . G-3 . E-3 .", // Am
      "F-3 . . . E-3 . . . C-3 . . . A-2 . . .",   // F
      "D-3 . . . C-3 . . . A-2 . . . F-2 . A-2 .", // Dm
      "G#2 . . . . . . . B-2 . . . . . . .",       // E
  };
  // The chorus scoops from B up to C in its fourth bar: portamento 4 for one
  // row (info 0x44) lowers the period by 12, from 226 to 214.
  const std::vector<std::string> chorus = {
      "C-3 . . . A-2 . C-3 . F-3 . . . E-3 . . .", // F
      "D-3 . . . B-2 . D-3 . G-3 . . . F-3 . . .", // G
      "E-3 . . . . . . . D-3 . . . C-3 . B-2 .",   // Am
      "B-2^ ~68 . . . . . . . . . . A-2 . . .",    // Am
      "F-3 . . . E-3 . D-3 . A-3 . . . . . F-3 .", // Dm
      "G-3 . . . F-3 . D-3 . B-2 . . . D-3 . . .", // G
      "E-3 . . . . . D-3 . C-3 . . . G-2 . . .",   // C
      "B-2 . . . . . . . G#2 . . . B-2 . . .",     // E
  };
  const std::string rest = ". . . . . . . . . . . . . . . .";
  const std::string grooveA = "k . h . s . h . k . k . s . h h";
  const std::string grooveB = "k . h k s . h . k . k h s . o .";
  const std::string fill = "k . h . s . h . k . s . s s o .";

  std::vector<StepRows> steps;
  // Adds the bars of one section, two per step.
  auto section = [&](const std::vector<Chord> &chords, const std::vector<std::string> &lead,
                     const std::vector<std::string> &drums, int8_t leadSound) {
    for (size_t b = 0; b < chords.size(); b += 2) {
      StepRows s;
      s.speed = steps.empty() ? 6 : 0;
      s.channels[0] = join(rows(lead[b], iLeadA), rows(lead[b + 1], iLeadA));
      s.channels[1] = join(bassBar(chords[b]), bassBar(chords[b + 1]));
      s.channels[2] = join(arpBar(chords[b]), arpBar(chords[b + 1]));
      s.channels[3] = join(rows(drums[b], 0, drumKit), rows(drums[b + 1], 0, drumKit));
      s.soundTranspose[0] = leadSound;
      steps.push_back(s);
    }
  };
  const std::vector<Chord> introChords = {Am, F, C, G};
  const std::vector<Chord> verseChords = {Am, F, C, G, Am, F, Dm, E};
  const std::vector<Chord> chorusChords = {F, G, Am, Am, Dm, G, C, E};
  const std::vector<std::string> introDrums = {grooveA, grooveA, grooveA, fill};
  const std::vector<std::string> verseDrums = {grooveA, grooveA, grooveA, grooveA,
                                               grooveA, grooveA, grooveA, fill};
  const std::vector<std::string> chorusDrums = {grooveB, grooveB, grooveB, grooveB,
                                                grooveB, grooveB, grooveB, fill};

  section(introChords, {rest, rest, rest, rest}, introDrums, 0);
  section(verseChords, verse, verseDrums, 0);
  section(chorusChords, chorus, chorusDrums, 0);
  section(verseChords, verse, verseDrums, iLeadB - iLeadA);
  section(chorusChords, chorus, chorusDrums, 0);

  // The break: one bar on E, toms falling from G to D; every channel's
  // pattern ends after 16 rows.
  StepRows brk;
  brk.channels[0] = rows(rest + " !");
  brk.channels[1] = rows("E-0 . . . E-0 . . . E-0 . . . . . B-0 . !", iBass);
  brk.channels[2] = join(arpBar(E), rows("!"));
  brk.channels[3] = rows("k . s . G-1@9 . G-1@9 . D-1@9 . D-1@9 . s s s s !", 0, drumKit);
  steps.push_back(brk);

  arrange(m, steps);
  // Spare bytes that a player may overwrite with its silent sequence.
  m.trailer.assign(8, 0);
  return m;
}

} // namespace fcreplay::music
