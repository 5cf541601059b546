// Writes a small FC14 module made with the module builder, for trying the
// player out: fcmake OUT.fc
#include <cstdio>
#include <fstream>

#include "kit/moduleBuilder.h"

using namespace fcreplay::kit;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.fc\n", argv[0]);
    // Wrong usage exits with 2, which keeps it apart from the exit code 1 of a failed write.
    return 2;
  }
  ModuleDesc m;
  m.variant = Variant::fc14;
  // A single step in which all four channels play pattern 0 at speed 6.
  m.steps = {{{{{0, 0, 0}, {0, 12, 0}, {0, 7, 0}, {0, -12, 0}}}, 6}};
  // Notes fall on every fourth row: C-2, E-2, G-2 and C-3 on rows 0, 4, 8 and 12.
  m.patterns = {{{note("C-2"), 0},
                 {},
                 {},
                 {},
                 {note("E-2"), 0},
                 {},
                 {},
                 {},
                 {note("G-2"), 0},
                 {},
                 {},
                 {},
                 {note("C-3"), 0}}};
  // Sets sound 10 with transpose 0, then the sequence ends.
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}};
  // At speed 1 the volume falls by 4 each tick from 64 to 48, then holds at its end.
  m.volSeqs = {{.speed = 1, .data = {64, 60, 56, 52, 48, 0xE1}}};
  m.waveforms = {squareWave(32)};
  std::vector<uint8_t> image = build(m);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
  // This check runs after the write, so it reports both a file that did not open and a write that
  // failed.
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
