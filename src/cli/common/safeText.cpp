// Escaping of names for the terminal and for JSON.
#include "cli/common/safeText.h"

#include <cstdint>
#include <cstdio>

namespace fcreplay::cli {

namespace {

// Length of the well-formed UTF-8 sequence at text[at], 0 when there is none.
size_t utf8Length(const std::string &text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80)
    return 1;
  size_t length = 0;
  // The second byte's range narrows for E0, ED, F0 and F4 to refuse overlong forms, surrogates and
  // code points above U+10FFFF.
  uint32_t low = 0x80, high = 0xBF; // the range of the second byte
  // C0 and C1 are refused as leads because they would only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F; // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else
    return 0;
  // A sequence cut short by the end of the text counts as invalid; for example, a trailing E2 82
  // gives 0.
  if (at + length > text.size())
    return 0;
  if (byte(at + 1) < low || byte(at + 1) > high)
    return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
      return 0;
  return length;
}

std::string hex(uint8_t byte, const char *prefix) {
  char text[8];
  std::snprintf(text, sizeof text, "%s%02x", prefix, byte);
  return text;
}

} // namespace

std::string terminalText(const std::string &text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8Length(text, at);
    const auto lead = static_cast<uint8_t>(text[at]);
    const bool control = length == 1 && (lead < 0x20 || lead == 0x7F);
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
    const bool c1 = length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[at + 1]) < 0xA0;
    // An invalid byte is escaped by itself and the scan goes on at the next byte, while a control
    // is escaped in all its bytes; for example, U+0085 becomes \xc2\x85.
    if (length == 0 || control || c1) {
      for (size_t i = 0; i < (length == 0 ? 1 : length); ++i)
        out += hex(static_cast<uint8_t>(text[at + i]), "\\x");
      at += length == 0 ? 1 : length;
      continue;
    }
    out.append(text, at, length);
    at += length;
  }
  return out;
}

bool validUtf8(const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8Length(text, at);
    if (length == 0)
      return false;
    at += length;
  }
  return true;
}

std::string jsonString(const std::string &text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8Length(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    const auto c = static_cast<uint8_t>(text[at]);
    if (length > 1) {
      out.append(text, at, length);
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += hex(c, "\\u00");
    } else {
      out += static_cast<char>(c);
    }
    at += length;
  }
  return out + "\"";
}

// The digits are written with no separator; for example, "A\n" gives "410a".
std::string hexBytes(const std::string &text) {
  std::string out;
  for (char c : text)
    out += hex(static_cast<uint8_t>(c), "");
  return out;
}

} // namespace fcreplay::cli
