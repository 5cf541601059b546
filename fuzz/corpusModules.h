// The seed modules of the fuzz corpus: small modules of both variants made
// with the module builder, covering every command byte. Written out by
// fuzz_make_corpus and round-tripped through the text form by the tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kit/moduleBuilder.h"

namespace fcreplay::fuzz {

// Name and description of every seed module.
std::vector<std::pair<std::string, kit::ModuleDesc>> corpusModules();

} // namespace fcreplay::fuzz
