// Placeholder: module recognition lands with the module loader.
#include "module/module.h"

namespace fcreplay {
smartPtr<unsigned char> moduleBytes;
smartPtr<signed char> moduleSigned;
ModuleInfo moduleInfo;
sampleSlot sampleSlots[90];
const uint8_t silentRegion[2] = {0, 0};
bool fcInit(uint8_t *, uint32_t, uint32_t) { return false; }
} // namespace fcreplay
