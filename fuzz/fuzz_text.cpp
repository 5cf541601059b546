// libFuzzer entry: every input is a module text (or a module image, which
// is dumped and built again).
#include "textFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fcreplay::fuzzOneText(data, size);
}
