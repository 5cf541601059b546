// One fuzz iteration over a module image, shared by the libFuzzer harness and
// the regression test that replays the inputs kept in fuzz/regressions/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fcreplay {

// Loads `data` as a module and puts it through one stage, picked by the
// input's size: the analysis (details, damage, the length search, a seek to a
// step), playback with the settings, jumps and seeks, the band-limited models,
// or the mix paths against the reference mix. Each renders a tick or two in
// uneven request sizes. Returns 0; any fault shows up as a crash or a
// sanitizer report.
int fuzzOneModule(const uint8_t *data, size_t size);

// Every stage, one after the other: the kept regression inputs run this.
int fuzzEveryStage(const uint8_t *data, size_t size);

} // namespace fcreplay
