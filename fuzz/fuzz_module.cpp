// libFuzzer entry: every input is a module image.
#include "fuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fcreplay::fuzzOneModule(data, size);
}
