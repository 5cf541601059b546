/*
 * The entry points between module bytes and module text: recognising a module, dumping bytes as
 * text, building text back into bytes, and formatting a build error. Dumping keeps the structured
 * document only if assembling it, and reading its text back, both give the original bytes.
 */
#include "text/moduleText.h"

#include <algorithm>

#include "format/moduleFile.h"
#include "text/moduleAssembler.h"
#include "text/moduleDisassembler.h"
#include "text/textReader.h"
#include "text/textWriter.h"

namespace fcreplay::text {

namespace {

// Equal size and equal bytes.
bool same(const std::vector<uint8_t> &a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace

bool isModule(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4)
    return false;
  const bool smod = std::equal(smodTag, smodTag + 4, bytes.begin());
  const bool fc14 = std::equal(fc14Tag, fc14Tag + 4, bytes.begin());
  // Byte 4 is the top byte of the track table length, which the assembler keeps at zero. A 4-byte
  // file holding only the tag counts as a module.
  return (smod || fc14) && (bytes.size() == 4 || bytes[4] == 0);
}

std::string dumpModule(std::span<const uint8_t> bytes) {
  // The structured form, as long as it builds back exactly; else the header
  // and one raw block, which always does.
  try {
    const Document doc = disassemble(bytes);
    const Assembly assembly = assemble(doc);
    // Two checks: the document must assemble to these bytes, and its written text must read back
    // to them. A loss in writing or in reading therefore also falls back to the raw form.
    if (same(assembly.bytes, bytes)) {
      std::string text = writeText(doc, assembly.derived, bytes.size());
      const BuildResult again = buildModule(text);
      if (again.ok && same(again.bytes, bytes))
        return text;
    }
  } catch (const TextError &) {
  }
  // Any failure above ends here: a mismatch or a TextError.
  const Document raw = rawDocument(bytes);
  return writeText(raw, assemble(raw).derived, bytes.size());
}

BuildResult buildModule(std::string_view text) {
  BuildResult result;
  try {
    const Document doc = readText(text);
    result.bytes = assemble(doc).bytes;
    result.ok = true;
  } catch (const TextError &error) {
    // The error keeps the TextError's place and message; bytes stay empty.
    result.error = {error.place.line, error.place.column, error.message};
  }
  return result;
}

std::string describe(const BuildError &error) {
  if (error.line == 0)
    return error.message;
  return std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message;
}

} // namespace fcreplay::text
