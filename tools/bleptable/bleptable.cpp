// Writes src/mixer/bandLimitedStepTable.cpp: the band-limited step table of
// blep::buildTable() as constants, every float in hexadecimal so that the
// compiled table has exactly the computed bits.
//   build/tests/bleptable > src/mixer/bandLimitedStepTable.cpp
#include <cstdio>

#include "mixer/bandLimitedStep.h"

namespace {

void printFloats(const float (&values)[fcreplay::blep::taps]) {
  std::printf("{");
  for (uint32_t k = 0; k < fcreplay::blep::taps; ++k)
    std::printf("%s%a", k == 0 ? "" : ", ", double(values[k]));
  std::printf("}");
}

} // namespace

int main() {
  using namespace fcreplay::blep;
  const table t = buildTable();
  std::printf("// The band-limited step table: the output of blep::buildTable() (the\n"
              "// formula in bandLimitedStep.h), written by tools/bleptable. Do not edit;\n"
              "// regenerate with build/tests/bleptable > src/mixer/bandLimitedStepTable.cpp\n"
              "// clang-format off\n"
              "#include \"mixer/bandLimitedStep.h\"\n\n"
              "namespace fcreplay::blep {\n\n"
              "const table stepTable = {{{\n");
  for (uint32_t p = 0; p < phases; ++p) {
    std::printf("    {");
    printFloats(t.rows[p].value);
    std::printf(",\n     ");
    printFloats(t.rows[p].slope);
    std::printf("},\n");
  }
  std::printf("}}};\n\n} // namespace fcreplay::blep\n");
  return 0;
}
