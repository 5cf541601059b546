// Names from the file system shown safely: on a terminal without control
// characters, in JSON as valid UTF-8.
#pragma once

#include <string>

namespace fcreplay::cli {

// `text` with control characters (C0, DEL, C1) and bytes that are not UTF-8
// shown as \xHH; everything else as it is.
std::string terminalText(const std::string &text);

// True when `text` is well-formed UTF-8.
bool validUtf8(const std::string &text);

// `text` as a JSON string literal (with the quotes): each byte that is not
// part of well-formed UTF-8 becomes U+FFFD.
std::string jsonString(const std::string &text);

// The bytes of `text` as lowercase hex digits, two per byte.
std::string hexBytes(const std::string &text);

} // namespace fcreplay::cli
