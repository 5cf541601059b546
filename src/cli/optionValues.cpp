// The values options take: numbers, times and the format an output name
// asks for.
#include "cli/optionValues.h"

#include <algorithm>
#include <cctype>

namespace fcreplay::cli {

std::optional<uint64_t> parseUnsigned(const std::string &text, uint64_t max) {
  if (text.empty() || text.size() > 19)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  if (value > max)
    return std::nullopt;
  return value;
}

std::optional<uint64_t> secondsToFrames(const std::string &text, uint32_t rate) {
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (whole.empty() && fraction.empty())
    return std::nullopt;
  if (dot != std::string::npos && fraction.empty() && whole.empty())
    return std::nullopt;
  auto seconds = whole.empty() ? std::optional<uint64_t>(0) : parseUnsigned(whole, 100000000);
  if (!seconds)
    return std::nullopt;
  // Up to 18 decimals count; further ones are dropped.
  for (char c : fraction)
    if (c < '0' || c > '9')
      return std::nullopt;
  // floor(0.d1d2...dk × rate), exactly: multiply the decimal digits by the
  // rate from the last one up; what carries past the first is the whole part.
  uint64_t carry = 0;
  for (size_t i = std::min<size_t>(fraction.size(), 18); i-- > 0;)
    carry = (uint64_t(fraction[i] - '0') * rate + carry) / 10;
  return *seconds * rate + carry;
}

std::optional<uint64_t> timeToFrames(const std::string &text, uint32_t rate) {
  size_t colon = text.find(':');
  if (colon == std::string::npos)
    return secondsToFrames(text, rate);
  // h:mm:ss: the minutes below 60 with two digits, as the program prints
  // times past an hour.
  uint64_t hours = 0;
  std::string minutesText = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  if (size_t second = rest.find(':'); second != std::string::npos) {
    auto h = parseUnsigned(minutesText, 100000);
    minutesText = rest.substr(0, second);
    rest = rest.substr(second + 1);
    if (!h || minutesText.size() != 2 || minutesText[0] > '5')
      return std::nullopt;
    hours = *h;
  }
  auto minutes = parseUnsigned(minutesText, 1000000);
  // The seconds of m:ss are below 60 and written with two digits.
  if (!minutes || rest.size() < 2 || rest[0] < '0' || rest[0] > '5' || rest[1] < '0' ||
      rest[1] > '9' || (rest.size() > 2 && rest[2] != '.'))
    return std::nullopt;
  auto seconds = secondsToFrames(rest, rate);
  if (!seconds)
    return std::nullopt;
  return (hours * 60 + *minutes) * 60 * rate + *seconds;
}

std::optional<FileFormat> formatForName(const std::string &name) {
  if (name == "-")
    return FileFormat::raw;
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return FileFormat::wav;
  std::string extension = base.substr(dot + 1);
  for (char &c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "wav")
    return FileFormat::wav;
  if (extension == "flac")
    return FileFormat::flac;
  if (extension == "ogg")
    return FileFormat::ogg;
  if (extension == "mp3")
    return FileFormat::mp3;
  if (extension == "opus")
    return FileFormat::opus;
  return std::nullopt;
}

} // namespace fcreplay::cli
