// The songs of loopingSong.h.
#include "kit/loopingSong.h"

namespace fcreplay::kit {
// The second step's speed byte is 0, so step 1's speed stays in force there.
ModuleDesc loopingSong(uint8_t speed, uint32_t rows) {
  ModuleDesc m;
  m.variant = Variant::fc14;
  m.steps = {{{{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}}}, speed},
             {{{{1, 0, 0}, {0, 0, 0}, {2, 0, 0}, {0, 0, 0}}}, 0}};
  auto make = [&](uint8_t key, uint8_t instrument) {
    Pattern p(rows);
    p[0] = {key, instrument};
    // A pattern shorter than 32 rows gets a 0x49 row after its last row to end it there, while a
    // full pattern needs none.
    if (rows < 32)
      p.push_back({0x49, 0});
    return p;
  };
  m.patterns = {make(note("F-3"), 0), make(note("F-2"), 1), make(note("F-3"), 1)};
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}, {0xE2, 0, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .data = {64, 40, 20, 0xE1}},
               {.speed = 2, .freqSeq = 1, .data = {50, 30, 0xE1}}};
  // Sample 0 is 200 bytes of sine, built with the values 40 and 60 that follow it.
  m.samples[0] = {sineWave(200), 40, 60};
  m.waveforms = {sawWave(32)};
  return m;
}

} // namespace fcreplay::kit
