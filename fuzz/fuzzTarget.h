// One fuzz iteration over a module image, shared by the libFuzzer harness and
// the regression test that replays the inputs kept in fuzz/regressions/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fcreplay {

// Loads `data` as a module (with the 8 spare bytes the file loader adds),
// renders a few seconds in varied request sizes and reads the module's
// information. Returns 0; any fault shows up as a crash or a sanitizer report.
int fuzzOneModule(const uint8_t *data, size_t size);

} // namespace fcreplay
