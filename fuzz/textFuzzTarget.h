// One fuzz iteration of the module text form, shared by the libFuzzer
// harness (fuzz_text) and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fcreplay {

// A module image is dumped and built again, which must give back its bytes.
// Any other input is read as text: it must either build or be refused with
// a line, a column and a message, and a module that it builds must come
// back unchanged through a dump and a build. A broken rule aborts.
int fuzzOneText(const uint8_t *data, size_t size);

} // namespace fcreplay
