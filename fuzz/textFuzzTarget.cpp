/*
 * Checks one fuzz input against the module text form's rules: a module image must dump and rebuild
 * to the same bytes, and other input must either fail with a line, column and message or build a
 * module that survives the same round trip. Each broken rule goes through broken, which aborts.
 */
#include "textFuzzTarget.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "text/moduleText.h"

namespace fcreplay {

namespace {

[[noreturn]] void broken(const char *rule) {
  std::fprintf(stderr, "module text: %s\n", rule);
  std::abort();
}

// Dump and build again: the same bytes.
void roundTrip(std::span<const uint8_t> bytes) {
  const text::BuildResult again = text::buildModule(text::dumpModule(bytes));
  if (!again.ok)
    broken("a dump does not build");
  if (again.bytes.size() != bytes.size() ||
      !std::equal(again.bytes.begin(), again.bytes.end(), bytes.begin()))
    broken("a dump builds other bytes");
}

} // namespace

int fuzzOneText(const uint8_t *data, size_t size) {
  if (size > (1u << 20))
    return 0;
  const std::span<const uint8_t> input(data, size);
  if (text::isModule(input)) {
    roundTrip(input);
    return 0;
  }
  const text::BuildResult built =
      text::buildModule(std::string_view(reinterpret_cast<const char *>(data), size));
  if (!built.ok) {
    // Line and column count from 1 here, so 0 in either means no place was given.
    if (built.error.line == 0 || built.error.column == 0 || built.error.message.empty())
      broken("an error without a place or a message");
    return 0;
  }
  if (!text::isModule(built.bytes))
    broken("a text built something that is not a module");
  // Built modules above 1 MiB skip the round trip, the same bound the input has.
  if (built.bytes.size() <= (1u << 20))
    roundTrip(built.bytes);
  return 0;
}

} // namespace fcreplay
