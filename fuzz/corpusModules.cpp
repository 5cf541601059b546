/*
 * Builds the named module descriptions for the fuzz corpus. base gives both variants the same two
 * steps, two patterns, two volume and two frequency sequences and two samples, and adds three
 * waveforms only for fc14. corpusModules returns the two plain modules plus fc14-pack and
 * smod-jumps; each of these is a base copy with sequences, patterns or steps appended from index 2
 * on.
 */
#include "corpusModules.h"

using namespace fcreplay::kit;

namespace fcreplay::fuzz {

namespace {

ModuleDesc base(Variant v) {
  ModuleDesc m;
  m.variant = v;
  // Each column holds a pattern number, transpose and sound transpose, followed by the step's
  // speed byte, in the same order arrange writes.
  m.steps = {{{{{0, 0, 0}, {1, 0, 0}, {0, 12, 1}, {1, -12, 0}}}, 3},
             {{{{1, 5, 0}, {0, 0, 0}, {1, 7, 0}, {0, 0, 1}}}, 0}};
  m.patterns = {{{note("C-2"), 0}, {0, 0x80}, {0, 3}, {note("E-2"), 1}, {}, {note("G-2"), 0xC0}},
                {{note("A-1"), 1}, {}, {note("C-2"), 0x40}, {}, {note("E-3"), 0x81}, {0, 0x21}}};
  m.volSeqs = {{.speed = 1,
                .freqSeq = 0,
                .vibSpeed = 2,
                .vibDepth = 3,
                .vibDelay = 4,
                .data = {64, 60, 0xE8, 3, 50, 0xEA, 0xFE, 8, 40, 0xE1}},
               {.speed = 2, .freqSeq = 1, .data = {30, 40, 50, 0xE0, 7}}};
  m.freqSeqs = {{0xE2, 10, 0, 12, 7, 0xE0, 2},
                {0xE2, 0, 0, 0xE3, 3, 5, 0xEA, 2, 10, 0x85, 0xE8, 4, 0xE4, 11, 3, 0xE1}};
  m.samples[0].data = noise(400, 7);
  m.samples[0].repeatLength = 1;
  m.samples[1].data = sawWave(64);
  m.samples[1].repeatOffset = 0;
  m.samples[1].repeatLength = 32;
  if (v == Variant::fc14)
    m.waveforms = {squareWave(32), triangleWave(64), sineWave(16)};
  return m;
}

} // namespace

std::vector<std::pair<std::string, ModuleDesc>> corpusModules() {
  std::vector<std::pair<std::string, ModuleDesc>> modules;

  modules.emplace_back("smod-basic", base(Variant::smod));
  modules.emplace_back("fc14-basic", base(Variant::fc14));

  ModuleDesc pack = base(Variant::fc14);
  pack.samples[2].pack = {{noise(100, 3), 0, 1}, {sawWave(64), 0, 32}};
  pack.freqSeqs.push_back({0xE9, 2, 1, 0, 0xE9, 2, 0, 5, 0xE1});
  pack.volSeqs.push_back({.speed = 1, .freqSeq = 2, .data = {64, 0xE1}});
  // The last row is the 0x49 FC14 pattern end marker.
  pack.patterns.push_back({{note("C-2"), 2}, {}, {fcreplay::kit::note("D-2"), 2}, {0x49, 0}});
  pack.steps.push_back({{{{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}}}, 2});
  modules.emplace_back("fc14-pack", pack);

  ModuleDesc jumps = base(Variant::smod);
  jumps.freqSeqs.push_back({0xE7, 0});
  jumps.freqSeqs.push_back({0xE8, 0, 0xE0, 0});
  jumps.volSeqs.push_back({.speed = 1, .freqSeq = 3, .data = {0xE0, 5}});
  // Row 2 of pattern 0 now uses volume sequence 2, the one pushed above, which points at the
  // appended frequency sequence 3.
  jumps.patterns[0][2] = {note("D-2"), 2};
  modules.emplace_back("smod-jumps", jumps);

  return modules;
}

} // namespace fcreplay::fuzz
