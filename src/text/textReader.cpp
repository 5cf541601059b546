/*
 * Parses the module text into a Document, line by line. Reader::run splits the text at newlines,
 * tokenize breaks each line at blanks, and readLine dispatches on the first word: to the module
 * line, to the header, to a section keyword, or to the reader of the open section. Multi-line
 * blocks such as patterns, sequences and samples stay open in the Reader's fields until the next
 * block, the next section or the end of the text, when finishBlock checks and completes them.
 * Every error is thrown as a TextError with its line and column, so no partial Document is
 * returned.
 */
#include "text/textReader.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/moduleFile.h"
#include "text/moduleText.h"
#include "text/noteName.h"
#include "text/sequenceCommands.h"

namespace fcreplay::text {

namespace {

// text views into the caller's text, so a Token is valid only while that text lives; column is
// 1-based.
struct Token {
  std::string_view text;
  uint32_t column = 0;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits a line into tokens; a '#' that begins a token begins a comment.
std::vector<Token> tokenize(std::string_view line) {
  // Blanks are space, tab and carriage return, so lines ending in CR LF read like plain ones. A
  // '#' inside a token, as in "C#3", is kept; only one at a token's start ends the line. Example:
  // "  C#3 # x" gives one token "C#3" at column 3.
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
      ++i;
    if (i >= line.size() || line[i] == '#')
      break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
      ++i;
    tokens.push_back({line.substr(start, i - start), static_cast<uint32_t>(start + 1)});
  }
  return tokens;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Shows at most 40 characters, with control and non-ASCII bytes replaced by '?' and "..." marking
// a cut.
std::string quoted(std::string_view text) {
  std::string shown(text.substr(0, 40));
  for (char &c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      c = '?';
  return "'" + shown + (text.size() > 40 ? "...'" : "'");
}

// A number: decimal, or hexadecimal after 0x, with an optional sign.
std::optional<int64_t> number(std::string_view text) {
  // "0x" switches to hex only when a digit follows, so "0x" alone stays decimal and fails on the
  // 'x'. Each digit must be below the base, so "0a" fails in decimal. At most 12 digits keeps the
  // value well inside int64_t. Example: "-0x10" gives -16.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 12)
    return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0 || digit >= base)
      return std::nullopt;
    value = value * base + digit;
  }
  return negative ? -value : value;
}

class Reader {
public:
  // The loop runs while at <= size, so a last line without a newline is read, and text ending in a
  // newline yields one more empty line. An empty text reads one empty line and then fails for lack
  // of a module line at 1:1. The finishBlock after the loop closes the last open block.
  Document run(std::string_view text) {
    uint32_t lineNumber = 0;
    size_t at = 0;
    while (at <= text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos)
        end = text.size();
      ++lineNumber;
      line_ = lineNumber;
      readLine(text.substr(at, end - at));
      at = end + 1;
    }
    line_ = lineNumber;
    finishBlock();
    if (!seenModule_)
      throw TextError{{1, 1}, "the text must begin with 'module FC14' or 'module SMOD'"};
    return std::move(doc_);
  }

private:
  enum class State { start, header, section };

  // Both helpers throw, so code after a call to either runs only when the check passed.
  [[noreturn]] void fail(const Token &token, const std::string &message) const {
    throw TextError{{line_, token.column}, message};
  }
  [[noreturn]] void failLine(const std::string &message) const {
    throw TextError{{line_, 1}, message};
  }
  Place place(const Token &token) const { return {line_, token.column}; }

  // Parses a number and checks it against [min, max]; both error messages name the range, using
  // what as the noun.
  int64_t integer(const Token &token, int64_t min, int64_t max, const std::string &what) const {
    const std::optional<int64_t> value = number(token.text);
    if (!value)
      fail(token, "expected " + what + " (a number from " + std::to_string(min) + " to " +
                      std::to_string(max) + "), not " + quoted(token.text));
    if (*value < min || *value > max)
      fail(token, what + " " + std::to_string(*value) + " is out of range: " + std::to_string(min) +
                      " to " + std::to_string(max));
    return *value;
  }

  // The token after `index`, or an error naming what is missing.
  const Token &next(const std::vector<Token> &tokens, size_t index,
                    const std::string &usage) const {
    // Points the error at the token that wants a value, since the missing one has no column.
    if (index + 1 >= tokens.size())
      fail(tokens[index], "missing value: " + usage);
    return tokens[index + 1];
  }

  void readLine(std::string_view text) {
    // The version mark is looked for on every line before the module line, including comment
    // lines, because tokenize would drop them.
    if (state_ == State::start && !seenModule_)
      checkVersion(text);
    const std::vector<Token> tokens = tokenize(text);
    if (tokens.empty())
      return;
    const std::string first = lower(tokens[0].text);
    if (!seenModule_) {
      if (first != "module")
        fail(tokens[0], "the text must begin with 'module FC14' or 'module SMOD'");
      readModuleLine(tokens);
      return;
    }
    if (first == "module")
      fail(tokens[0], "the module line comes once, at the start");
    // finishBlock runs before any new section opens, so the last block of the previous section is
    // checked at the change.
    static const char *const sections[] = {"header",  "tracks",  "patterns",  "freqseqs",
                                           "volseqs", "samples", "waveforms", "raw"};
    for (const char *name : sections)
      if (first == name) {
        finishBlock();
        if (tokens.size() > 1)
          fail(tokens[1], "nothing follows '" + first + "' on its line");
        openSection(first, tokens[0]);
        return;
      }
    // A block keyword is refused outside its own section, even in the header.
    static const std::pair<const char *, const char *> blockHomes[] = {{"pattern", "patterns"},
                                                                       {"freqseq", "freqseqs"},
                                                                       {"volseq", "volseqs"},
                                                                       {"sample", "samples"},
                                                                       {"waveform", "waveforms"}};
    for (const auto &[block, home] : blockHomes)
      if (first == block && current_ != home)
        fail(tokens[0], "'" + first + "' lines belong in the " + home + " section");
    // In the header state every line is a field until a section keyword ends it.
    if (state_ == State::header) {
      readHeaderField(tokens);
      return;
    }
    if (current_.empty())
      fail(tokens[0], "expected a section: header, tracks, patterns, freqseqs, volseqs, samples, "
                      "waveforms or raw");
    // Raw sections hold the single block that openSection creates, and each hex line appends to
    // it.
    if (current_ == "tracks")
      readStep(tokens);
    else if (current_ == "patterns")
      readPatternLine(tokens, first);
    else if (current_ == "freqseqs")
      readFreqLine(tokens, first);
    else if (current_ == "volseqs")
      readVolLine(tokens, first);
    else if (current_ == "samples")
      readSampleLine(tokens, first);
    else if (current_ == "waveforms")
      readWaveformLine(tokens, first);
    else
      readHexLine(tokens, 0, section().blocks.back());
  }

  // "# fcreplay module text, format N" names the version of the form.
  void checkVersion(std::string_view text) {
    // Only the digits right after the mark are read; if none follow, number gives nothing and no
    // check is made. The error column points at the first digit.
    const std::string_view mark = "# fcreplay module text, format ";
    const size_t at = text.find(mark);
    if (at == std::string_view::npos)
      return;
    const std::string_view rest = text.substr(at + mark.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
      ++digits;
    const std::optional<int64_t> version = number(rest.substr(0, digits));
    if (version && *version != textFormatVersion)
      throw TextError{{line_, static_cast<uint32_t>(at + mark.size() + 1)},
                      "this text is in format " + std::to_string(*version) +
                          "; this fcreplay reads format " + std::to_string(textFormatVersion)};
  }

  // After this, state is section with no current_ name, so the next line must be a section keyword
  // or header.
  void readModuleLine(const std::vector<Token> &tokens) {
    const Token &variant = next(tokens, 0, "module FC14 or module SMOD");
    const std::string name = lower(variant.text);
    if (name != "fc14" && name != "smod")
      fail(variant, "unknown module variant " + quoted(variant.text) + ": FC14 or SMOD");
    if (tokens.size() > 2)
      fail(tokens[2], "nothing follows the variant on the module line");
    doc_.fc14 = name == "fc14";
    doc_.modulePlace = place(tokens[0]);
    seenModule_ = true;
    state_ = State::section;
    current_.clear();
  }

  Section &section() { return doc_.sections.back(); }

  // The header may come only before any other section. Raw sections may repeat; every other kind
  // may appear once. SMOD modules may not have a waveforms section.
  void openSection(const std::string &name, const Token &token) {
    if (name == "header") {
      if (seenHeader_ || !doc_.sections.empty())
        fail(token, "the header section comes once, right after the module line");
      seenHeader_ = true;
      state_ = State::header;
      current_.clear();
      return;
    }
    static const std::pair<const char *, SectionKind> kinds[] = {
        {"tracks", SectionKind::tracks},
        {"patterns", SectionKind::patterns},
        {"freqseqs", SectionKind::freqSeqs},
        {"volseqs", SectionKind::volSeqs},
        {"samples", SectionKind::samples},
        {"waveforms", SectionKind::waveforms},
        {"raw", SectionKind::raw}};
    SectionKind kind = SectionKind::raw;
    for (const auto &[word, k] : kinds)
      if (name == word)
        kind = k;
    if (kind != SectionKind::raw)
      for (const Section &s : doc_.sections)
        if (s.kind == kind)
          fail(token, "a module has one " + name + " section; the first is at line " +
                          std::to_string(s.place.line));
    if (kind == SectionKind::waveforms && !doc_.fc14)
      fail(token, "SMOD modules carry no waveforms of their own (they use the built-in set)");
    Section s;
    s.kind = kind;
    s.place = place(token);
    // A raw section starts with one empty block that its hex lines fill.
    if (kind == SectionKind::raw) {
      s.blocks.emplace_back();
      s.blockPlaces.push_back(s.place);
    }
    doc_.sections.push_back(std::move(s));
    state_ = State::section;
    current_ = name;
    // Block state and the sample or waveform order check start fresh in each section.
    blockOpen_ = false;
    lastNumber_ = -1;
  }

  // ---- header ----------------------------------------------------------

  void readHeaderField(const std::vector<Token> &tokens) {
    // file-size is handled apart from the HeaderField names; each field is accepted once, from 0
    // to 0xFFFFFFFF, and must stand alone with its value.
    const std::string name = lower(tokens[0].text);
    const std::string usage = name + " VALUE";
    if (name == "file-size") {
      if (doc_.fileSize)
        fail(tokens[0], "file-size is given twice");
      doc_.fileSize =
          static_cast<uint32_t>(integer(next(tokens, 0, usage), 0, 0xFFFFFFFF, "the file size"));
      doc_.fileSizePlace = place(tokens[0]);
      expectEnd(tokens, 2);
      return;
    }
    for (int f = 0; f < headerFieldCount; ++f) {
      if (name != headerFieldNames[f])
        continue;
      if (doc_.fields[f])
        fail(tokens[0], name + " is given twice");
      doc_.fields[f] = static_cast<uint32_t>(integer(next(tokens, 0, usage), 0, 0xFFFFFFFF, name));
      doc_.fieldPlaces[f] = place(tokens[0]);
      expectEnd(tokens, 2);
      return;
    }
    std::string known;
    for (const char *field : headerFieldNames)
      known += std::string(known.empty() ? "" : ", ") + field;
    fail(tokens[0], "unknown header field " + quoted(tokens[0].text) + " (fields: " + known +
                        ", file-size); sections begin with tracks, patterns, freqseqs, volseqs, "
                        "samples, waveforms or raw");
  }

  void expectEnd(const std::vector<Token> &tokens, size_t count) const {
    if (tokens.size() > count)
      fail(tokens[count], "unexpected " + quoted(tokens[count].text) + " at the end of the line");
  }

  // A label "N:" at the start of a line, checked against the position that
  // the line has; returns the index of the first token after it.
  size_t label(const std::vector<Token> &tokens, size_t expected, bool hex,
               const std::string &what) const {
    const std::string_view text = tokens[0].text;
    if (text.empty() || text.back() != ':')
      return 0;
    const std::string_view digits = text.substr(0, text.size() - 1);
    std::optional<int64_t> value;
    if (hex) {
      int64_t v = 0;
      bool ok = !digits.empty() && digits.size() <= 8;
      for (char c : digits) {
        ok = ok && hexDigit(c) >= 0;
        v = v * 16 + (ok ? hexDigit(c) : 0);
      }
      if (ok)
        value = v;
    } else {
      bool ok = !digits.empty() && digits.size() <= 8;
      for (char c : digits)
        ok = ok && c >= '0' && c <= '9';
      if (ok)
        value = number(digits);
    }
    if (!value)
      fail(tokens[0], "bad label " + quoted(text) + ": " +
                          (hex ? "a hexadecimal offset" : "a number") + " and a colon");
    // The expected position is shown in the same base as the label.
    if (static_cast<size_t>(*value) != expected) {
      char shown[32];
      std::snprintf(shown, sizeof shown, hex ? "%zx" : "%zu", expected);
      fail(tokens[0], "the label says " + std::string(digits) + ", but this line starts at " +
                          what + " " + shown +
                          " (labels are optional; correct it or leave it out)");
    }
    return 1;
  }

  // ---- track table -----------------------------------------------------

  void readStep(const std::vector<Token> &tokens) {
    Section &s = section();
    // Step labels count the steps already read, starting from 0.
    const size_t first = label(tokens, s.blocks.size(), false, "step");
    std::vector<Token> values;
    // "|" tokens are only visual separators and are dropped before counting.
    for (size_t i = first; i < tokens.size(); ++i)
      if (tokens[i].text != "|")
        values.push_back(tokens[i]);
    const char *usage = "a track step is a pattern, a transpose and a sound transpose for each of "
                        "the 4 channels, then the speed: 13 values";
    if (values.size() > 13)
      fail(values[13], std::string(usage) + "; this is a 14th");
    // When values are missing, the column points just past the last token, where the next value
    // belongs.
    if (values.size() < 13)
      throw TextError{{line_, tokens.back().column + uint32_t(tokens.back().text.size())},
                      std::string(usage) + "; this line has " + std::to_string(values.size())};
    std::vector<uint8_t> step(trackStepSize);
    for (int j = 0; j < 4; ++j) {
      // Each channel takes three bytes at 3*j; signed values are stored as their two's-complement
      // byte, so a transpose of -1 becomes 0xFF.
      step[3 * j] = static_cast<uint8_t>(integer(values[3 * j], 0, 255, "pattern number"));
      step[3 * j + 1] = static_cast<uint8_t>(integer(values[3 * j + 1], -128, 127, "transpose"));
      step[3 * j + 2] =
          static_cast<uint8_t>(integer(values[3 * j + 2], -128, 127, "sound transpose"));
    }
    step[12] = static_cast<uint8_t>(integer(values[12], 0, 255, "speed"));
    s.blocks.push_back(std::move(step));
    s.blockPlaces.push_back(place(tokens[0]));
  }

  // ---- blocks: patterns, sequences, samples, waveforms --------------------

  // A "pattern N" style line: N must be the next number.
  int64_t blockNumber(const std::vector<Token> &tokens, int64_t expected, int64_t min, int64_t max,
                      const std::string &what) {
    // With expected below 0 the order check is skipped; samples and waveforms check their own
    // ascending order instead.
    const Token &n = next(tokens, 0, what + " NUMBER");
    const int64_t number = integer(n, min, max, what + " number");
    if (expected >= 0 && number != expected)
      fail(n, "expected " + what + " " + std::to_string(expected) + " here: " + what +
                  "s are numbered in order from 0");
    return number;
  }

  // Completes the open block: a pattern must have exactly 32 rows; a frequency sequence whose last
  // command expects a transpose must have one unless the block is already full; a sample is
  // assembled by finishSample.
  void finishBlock() {
    if (!blockOpen_)
      return;
    blockOpen_ = false;
    if (current_ == "patterns") {
      if (rows_ != 32)
        throw TextError{blockPlace_, "pattern " + std::to_string(section().blocks.size() - 1) +
                                         " has " + std::to_string(rows_) +
                                         (rows_ == 1 ? " row" : " rows") + "; a pattern has 32"};
    } else if (current_ == "freqseqs") {
      if (pendingValue_ && section().blocks.back().size() < sequenceSize)
        throw TextError{pendingPlace_, "'" + pendingName_ +
                                           "' is followed by the transpose byte of its tick: add "
                                           "one, such as +0"};
    } else if (current_ == "samples") {
      finishSample();
    }
  }

  // Each row adds two bytes, the note and an info byte whose low six bits hold the instrument and
  // whose top bits are porta 0x80 and noporta 0x40, so 32 rows make 64 bytes.
  void readPatternLine(const std::vector<Token> &tokens, const std::string &first) {
    Section &s = section();
    if (first == "pattern") {
      finishBlock();
      blockNumber(tokens, static_cast<int64_t>(s.blocks.size()), 0, 255, "pattern");
      expectEnd(tokens, 2);
      s.blocks.emplace_back();
      s.blockPlaces.push_back(place(tokens[0]));
      blockPlace_ = place(tokens[0]);
      blockOpen_ = true;
      rows_ = 0;
      return;
    }
    if (!blockOpen_)
      fail(tokens[0], "a row must follow a 'pattern N' line");
    if (rows_ == 32)
      fail(tokens[0], "pattern " + std::to_string(s.blocks.size() - 1) +
                          " already has 32 rows; a pattern has 32");
    // Row labels count rows from 0 within the pattern.
    size_t i = label(tokens, rows_, false, "row");
    if (i >= tokens.size())
      fail(tokens[0], "a row needs a note (--- for none)");
    const uint8_t note = patternNote(tokens[i++]);
    uint8_t info = 0;
    // A token starting with a digit is the instrument; anything else must be a flag.
    if (i < tokens.size() && tokens[i].text[0] >= '0' && tokens[i].text[0] <= '9')
      info = static_cast<uint8_t>(integer(tokens[i++], 0, 63, "instrument"));
    for (; i < tokens.size(); ++i) {
      const std::string flag = lower(tokens[i].text);
      const uint8_t bit = flag == "porta" ? 0x80 : flag == "noporta" ? 0x40 : 0;
      if (bit == 0)
        fail(tokens[i], "unexpected " + quoted(tokens[i].text) +
                            ": a row is a note, an instrument (0 to 63) and the flags porta "
                            "or noporta");
      if (info & bit)
        fail(tokens[i], flag + " is given twice");
      info |= bit;
    }
    s.blocks.back().push_back(note);
    s.blocks.back().push_back(info);
    ++rows_;
  }

  // Rules: "---" is byte 0; END is the FC14 end marker; a trailing '*' sets bit 7. Example: "C#3*"
  // is index 37, giving byte 0xA5.
  uint8_t patternNote(const Token &token) const {
    const std::string text = lower(token.text);
    if (text == "---")
      return 0;
    if (text == "end") {
      if (!doc_.fc14)
        fail(token, "END marks a pattern end in FC14 modules only; in SMOD the byte 0x49 is the "
                    "note C#6");
      return fc14PatternEnd;
    }
    const bool high = !text.empty() && text.back() == '*';
    const std::optional<uint8_t> index =
        parseNoteName(std::string_view(text).substr(0, text.size() - (high ? 1 : 0)));
    if (!index)
      fail(token, quoted(token.text) +
                      " is not a note: notes are written C-3, C#3, ... B-3 "
                      "(octaves 0 to 10, up to G-10), --- for none" +
                      std::string(doc_.fc14 ? ", END for the pattern end" : ""));
    if (high)
      return static_cast<uint8_t>(*index | 0x80);
    // Byte 0 means no note, so a plain C-0 is refused; the starred form keeps bit 7 set and
    // differs.
    if (*index == 0)
      fail(token, "C-0 is note byte 0, which means no note; C-0* (byte 0x80) starts note 0");
    // In FC14 a plain note equal to fc14PatternEnd would end the pattern, so it must be written as
    // END or in its starred form.
    if (doc_.fc14 && *index == fc14PatternEnd)
      fail(token, "in an FC14 module the byte of C#6 (0x49) ends the pattern: write END, or "
                  "C#6* (byte 0xC9) to play the note");
    return *index;
  }

  // Sequence item lines: "[NN:] item item ...".
  void startSequence(const std::vector<Token> &tokens, const std::string &what) {
    // Closes the previous block first, then opens an empty one numbered in order, with no
    // transpose pending.
    finishBlock();
    Section &s = section();
    blockNumber(tokens, static_cast<int64_t>(s.blocks.size()), 0, 255, what);
    s.blocks.emplace_back();
    s.blockPlaces.push_back(place(tokens[0]));
    blockPlace_ = place(tokens[0]);
    blockOpen_ = true;
    pendingValue_ = false;
  }

  void pushSequenceByte(const Token &token, int64_t value, const char *what) {
    std::vector<uint8_t> &block = section().blocks.back();
    // Sequences are capped at sequenceSize bytes; the byte after the limit raises the error.
    if (block.size() >= sequenceSize)
      fail(token, std::string("the ") + what + " is longer than 64 bytes");
    block.push_back(static_cast<uint8_t>(value));
  }

  // The arguments of a command, each on the same line.
  void commandArguments(const std::vector<Token> &tokens, size_t &i, const Command &command,
                        const char *what) {
    // What each argument is, by command and place.
    static const std::pair<const char *, const char *> argumentNames[] = {
        {"loop", "loop target"},      {"sound", "sound number"},      {"vibrato", "vibrato speed"},
        {"vibrato", "vibrato depth"}, {"change", "sound number"},     {"goto", "sequence number"},
        {"sustain", "sustain ticks"}, {"pack", "pack sample number"}, {"pack", "pack entry number"},
        {"bend", "bend speed"},       {"bend", "bend time"},          {"slide", "slide speed"},
        {"slide", "slide time"}};
    // The names come from the argumentNames entries of this command in order: vibrato's argument 1
    // is the second vibrato entry, "vibrato depth". Missing values are blamed on the command
    // token. i is left on the last argument, so the caller's loop goes on after it.
    const Token &at = tokens[i];
    for (int a = 0; a < command.arguments; ++a) {
      if (i + 1 >= tokens.size())
        fail(at, std::string(command.name) + " needs " + std::to_string(command.arguments) +
                     (command.arguments == 1 ? " value" : " values") + " on the same line");
      ++i;
      std::string name = "argument";
      int seen = 0;
      for (const auto &[owner, argument] : argumentNames)
        if (std::string(owner) == command.name && seen++ == a)
          name = argument;
      // Only the first argument of bend or slide may be negative; it is stored as its byte.
      const bool isSigned = a == 0 && command.signedFirst;
      pushSequenceByte(tokens[i],
                       integer(tokens[i], isSigned ? -128 : 0, isSigned ? 127 : 255, name), what);
    }
  }

  // A raw byte written as 0xNN.
  static bool isRawByte(std::string_view text) {
    // Exactly four characters, so "0x5" is not a raw byte.
    return text.size() == 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
           hexDigit(text[2]) >= 0 && hexDigit(text[3]) >= 0;
  }

  void readFreqLine(const std::vector<Token> &tokens, const std::string &first) {
    if (first == "freqseq") {
      startSequence(tokens, "freqseq");
      expectEnd(tokens, 2);
      return;
    }
    if (!blockOpen_)
      fail(tokens[0], "sequence items must follow a 'freqseq N' line");
    const char *what = "frequency sequence";
    size_t i = label(tokens, section().blocks.back().size(), false, "position");
    for (; i < tokens.size(); ++i) {
      const Token &token = tokens[i];
      const std::string word = lower(token.text);
      // Raw bytes skip every check and also count as the transpose that a pending command wants.
      if (isRawByte(token.text)) {
        pushSequenceByte(token, *number(token.text), what);
        pendingValue_ = false;
        continue;
      }
      if (const Command *command = freqCommandNamed(word)) {
        // After sound, change, pack or bend the next byte is read as a value, so a command there
        // would be misread.
        if (pendingValue_)
          fail(token, "after '" + pendingName_ +
                          "' comes the transpose byte of its tick, not a "
                          "command: add a transpose such as +0 before '" +
                          word + "'");
        pushSequenceByte(token, command->byte, what);
        commandArguments(tokens, i, *command, what);
        pendingValue_ = command->valueFollows;
        pendingName_ = command->name;
        pendingPlace_ = place(token);
        continue;
      }
      int64_t byte = 0;
      // Example: "=C-2" is index 24, so byte 24 | 0x80 = 0x98. "=G-8" is index 103, giving 0xE7,
      // the byte of goto.
      if (!word.empty() && word[0] == '=') {
        std::optional<uint8_t> index = parseNoteName(word.substr(1));
        if (!index) {
          const std::optional<int64_t> n = number(word.substr(1));
          if (n && *n >= 0 && *n <= 127)
            index = static_cast<uint8_t>(*n);
        }
        if (!index)
          fail(token, quoted(token.text) + " is not a fixed note: =NOTE such as =C-2, or =INDEX "
                                           "from 0 to 127");
        byte = *index | 0x80;
        // Unless a pending command consumes it as a value, a fixed note equal to a command byte
        // would be played as that command, so it is refused.
        if (!pendingValue_ && freqCommand(static_cast<uint8_t>(byte)))
          fail(token, quoted(token.text) + " is the byte of the " +
                          freqCommand(static_cast<uint8_t>(byte))->name +
                          " command here; that fixed note can only follow sound, change, pack "
                          "or bend");
      } else if (!word.empty() && (word[0] == '+' || (word[0] >= '0' && word[0] <= '9'))) {
        // number accepts a leading '+', so "+5" and "5" are the same transpose.
        byte = integer(token, 0, 127, "transpose");
      } else if (!word.empty() && word[0] == '-' && number(word)) {
        fail(token, "a transpose is 0 to 127 (note indices wrap at 128, so +127 goes down a "
                    "semitone); bytes from 128 up are fixed notes, written =NOTE");
      } else {
        fail(token, "unknown command " + quoted(token.text) +
                        " in a frequency sequence (commands: loop, end, sound, vibrato, change, "
                        "goto, sustain, pack, bend; transposes +N; fixed notes =NOTE; bytes "
                        "0xNN)");
      }
      pushSequenceByte(token, byte, what);
      // The data byte satisfies any pending transpose.
      pendingValue_ = false;
    }
  }

  void readVolLine(const std::vector<Token> &tokens, const std::string &first) {
    // The head bytes are speed, frequency sequence, vibrato speed, vibrato depth and delay, with
    // speed 1 and the others 0 by default. Keywords come in any order, each once, after "volseq
    // N". Example: "volseq 2 speed 3 delay 5" gives the head 3 0 0 0 5.
    if (first == "volseq") {
      startSequence(tokens, "volseq");
      // The head: speed, frequency sequence, vibrato speed and depth, delay.
      uint8_t head[volSeqHeadSize] = {1, 0, 0, 0, 0};
      bool given[4] = {};
      for (size_t i = 2; i < tokens.size(); ++i) {
        const std::string key = lower(tokens[i].text);
        int which = key == "speed"     ? 0
                    : key == "freqseq" ? 1
                    : key == "vibrato" ? 2
                    : key == "delay"   ? 3
                                       : -1;
        if (which < 0)
          fail(tokens[i], "unexpected " + quoted(tokens[i].text) +
                              ": a volseq line gives speed S, freqseq F, vibrato SPEED DEPTH "
                              "and delay D");
        if (given[which])
          fail(tokens[i], key + " is given twice");
        given[which] = true;
        if (which == 2) {
          head[2] = static_cast<uint8_t>(
              integer(next(tokens, i, "vibrato SPEED DEPTH"), 0, 255, "vibrato speed"));
          head[3] = static_cast<uint8_t>(
              integer(next(tokens, i + 1, "vibrato SPEED DEPTH"), 0, 255, "vibrato depth"));
          i += 2;
        } else {
          // Delay is keyword 3 but sits after the two vibrato bytes, at head byte 4.
          const int at = which == 3 ? 4 : which;
          const char *names[] = {"speed", "frequency sequence number", "", "vibrato delay"};
          head[at] =
              static_cast<uint8_t>(integer(next(tokens, i, key + " VALUE"), 0, 255, names[which]));
          i += 1;
        }
      }
      // The block starts with the head, so position labels on later lines count the head bytes
      // too.
      section().blocks.back().assign(head, head + volSeqHeadSize);
      return;
    }
    if (!blockOpen_)
      fail(tokens[0], "sequence items must follow a 'volseq N' line");
    const char *what = "volume sequence";
    size_t i = label(tokens, section().blocks.back().size(), false, "position");
    for (; i < tokens.size(); ++i) {
      const Token &token = tokens[i];
      const std::string word = lower(token.text);
      if (isRawByte(token.text)) {
        // Raw bytes are the only way to write a volume that equals a command byte.
        pushSequenceByte(token, *number(token.text), what);
        continue;
      }
      if (const Command *command = volCommandNamed(word)) {
        pushSequenceByte(token, command->byte, what);
        commandArguments(tokens, i, *command, what);
        continue;
      }
      // Volumes must start with a digit or a sign; the sign lets integer report a range error for
      // negative values.
      if (word.empty() ||
          !(std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '+' || word[0] == '-'))
        fail(token, "unknown command " + quoted(token.text) +
                        " in a volume sequence (commands: loop, end, sustain, slide; volumes 0 "
                        "to 255; bytes 0xNN)");
      const int64_t volume = integer(token, 0, 255, "volume");
      if (const Command *command = volCommand(static_cast<uint8_t>(volume)))
        fail(token, "volume " + std::to_string(volume) + " is the byte of the " + command->name +
                        " command; a plain volume cannot be 224, 225, 232 or 234");
      pushSequenceByte(token, volume, what);
    }
  }

  // ---- samples and waveforms --------------------------------------------

  void readSampleLine(const std::vector<Token> &tokens, const std::string &first) {
    if (first == "sample") {
      finishBlock();
      // Sample numbers are 0 to 9 and must rise, but gaps are allowed; unlisted slots stay all
      // zero.
      const int64_t n = blockNumber(tokens, -1, 0, 9, "sample");
      if (n <= lastNumber_)
        fail(tokens[1], "samples are listed in order, each once: sample " + std::to_string(n) +
                            " cannot follow sample " + std::to_string(lastNumber_));
      lastNumber_ = n;
      sample_ = &doc_.samples[static_cast<size_t>(n)];
      sample_->listed = true;
      sample_->place = place(tokens[0]);
      // A repeat length of 1 is the one-shot default when no repeat is given.
      sample_->repeatLength = 1; // one-shot unless a repeat is given
      bool repeatGiven = false;
      for (size_t i = 2; i < tokens.size(); ++i) {
        const std::string key = lower(tokens[i].text);
        // A repeated length or repeat keyword falls through to the error below.
        if (key == "length" && !sample_->length) {
          sample_->length = static_cast<uint16_t>(
              integer(next(tokens, i, "length WORDS"), 0, 65535, "sample length"));
          i += 1;
        } else if (key == "repeat" && !repeatGiven) {
          repeatGiven = true;
          sample_->repeatOffset = static_cast<uint16_t>(
              integer(next(tokens, i, "repeat OFFSET LENGTH"), 0, 65535, "repeat offset"));
          sample_->repeatLength = static_cast<uint16_t>(
              integer(next(tokens, i + 1, "repeat OFFSET LENGTH"), 0, 65535, "repeat length"));
          i += 2;
        } else {
          fail(tokens[i], "unexpected " + quoted(tokens[i].text) +
                              ": a sample line gives length WORDS and repeat OFFSET LENGTH, "
                              "each once");
        }
      }
      // Pack state is reset for each sample; the entries start unset.
      blockOpen_ = true;
      packMode_ = false;
      packEntries_.assign(packEntryCount, std::nullopt);
      lastEntry_ = -1;
      dataLines_ = false;
      return;
    }
    if (!blockOpen_)
      fail(tokens[0], "sample data must follow a 'sample N' line");
    if (first == "pack") {
      // pack must come before any data line and only once per sample.
      if (packMode_ || dataLines_)
        fail(tokens[0], "'pack' comes once, before the sample's data");
      expectEnd(tokens, 1);
      packMode_ = true;
      sample_->dataPlace = place(tokens[0]);
      return;
    }
    if (first == "entry") {
      readPackEntry(tokens);
      return;
    }
    if (first == "gap") {
      if (sample_->gap)
        fail(tokens[0], "the gap is given twice");
      std::vector<uint8_t> gap;
      for (size_t i = 1; i < tokens.size(); ++i)
        hexToken(tokens[i], gap, false);
      // Fewer than two bytes are allowed: they mean the file or section ends inside the gap.
      if (gap.size() > 2)
        fail(tokens[0], "the gap after an FC14 sample is two bytes");
      sample_->gap = std::move(gap);
      sample_->gapPlace = place(tokens[0]);
      return;
    }
    // dataPlace records the first data line, unless pack already set it.
    if (!dataLines_ && !packMode_)
      sample_->dataPlace = place(tokens[0]);
    dataLines_ = true;
    // In pack mode the hex lines fill packArea_, which finishSample appends after the entry table;
    // otherwise they go straight into the sample's data.
    readHexLine(tokens, 0, packMode_ ? packArea_ : sample_->data);
  }

  void readPackEntry(const std::vector<Token> &tokens) {
    // Entries must follow pack and come before any data line.
    if (!packMode_ || dataLines_)
      fail(tokens[0], "'entry' lines follow the sample's 'pack' line, before the data");
    const int64_t k =
        integer(next(tokens, 0, "entry N ..."), 0, packEntryCount - 1, "pack entry number");
    // Entry numbers run from 0 to packEntryCount-1, rising and each once; skipped entries become
    // zero.
    if (k <= lastEntry_)
      fail(tokens[1], "pack entries are listed in order, each once");
    lastEntry_ = k;
    std::vector<uint8_t> entry(packEntrySize, 0);
    // Writes value big-endian over bytes positions from at: offset 0x1234 at 0 with 4 bytes gives
    // 00 00 12 34.
    auto put = [&](size_t at, uint64_t value, int bytes) {
      for (int b = bytes - 1; b >= 0; --b, value >>= 8)
        entry[at + static_cast<size_t>(b)] = static_cast<uint8_t>(value);
    };
    bool given[4] = {};
    for (size_t i = 2; i < tokens.size(); ++i) {
      const std::string key = lower(tokens[i].text);
      const int which = key == "offset"   ? 0
                        : key == "length" ? 1
                        : key == "repeat" ? 2
                        : key == "extra"  ? 3
                                          : -1;
      if (which < 0 || given[which])
        fail(tokens[i], "unexpected " + quoted(tokens[i].text) +
                            ": an entry line gives offset O, length L, repeat OFFSET LENGTH and "
                            "extra (6 bytes), each once");
      given[which] = true;
      // Layout: offset in bytes 0 to 3, length in 4 to 5, repeat offset in 6 to 7, repeat length
      // in 8 to 9, and extra from byte 10; fields not given stay zero.
      if (which == 0) {
        put(0, static_cast<uint64_t>(integer(next(tokens, i, "offset O"), 0, 0xFFFFFFFF, "offset")),
            4);
        i += 1;
      } else if (which == 1) {
        put(4, static_cast<uint64_t>(integer(next(tokens, i, "length L"), 0, 65535, "length")), 2);
        i += 1;
      } else if (which == 2) {
        put(6,
            static_cast<uint64_t>(
                integer(next(tokens, i, "repeat O L"), 0, 65535, "repeat offset")),
            2);
        put(8,
            static_cast<uint64_t>(
                integer(next(tokens, i + 1, "repeat O L"), 0, 65535, "repeat length")),
            2);
        i += 2;
      } else {
        std::vector<uint8_t> extra;
        // Extra takes the next six tokens as hex without runs.
        for (size_t e = 0; e < 6; ++e)
          hexToken(next(tokens, i + e, "extra and 6 bytes"), extra, false);
        std::copy(extra.begin(), extra.end(), entry.begin() + 10);
        i += 6;
      }
    }
    packEntries_[static_cast<size_t>(k)] = std::move(entry);
  }

  void finishSample() {
    if (packMode_) {
      // A pack is the packTag, then every one of the packEntryCount entries (unset ones
      // zero-filled), then the pack area.
      std::vector<uint8_t> data(packTag, packTag + 4);
      for (const auto &entry : packEntries_) {
        const std::vector<uint8_t> bytes = entry.value_or(std::vector<uint8_t>(packEntrySize, 0));
        data.insert(data.end(), bytes.begin(), bytes.end());
      }
      // Checked before joining, so an oversized pack fails with the pack line's place.
      if (data.size() + packArea_.size() > maxModuleBytes)
        throw TextError{sample_->dataPlace, "the sample pack is larger than " +
                                                std::to_string(maxModuleBytes >> 20) + " MiB"};
      data.insert(data.end(), packArea_.begin(), packArea_.end());
      sample_->data = std::move(data);
      packArea_.clear();
    }
    // A sample with only its "sample N" line has no data; pack alone counts as data.
    sample_->hasData = packMode_ || dataLines_;
    packMode_ = false;
  }

  void readWaveformLine(const std::vector<Token> &tokens, const std::string &first) {
    if (first == "waveform") {
      // Waveform numbers run from firstWaveformSlot, and each is stored at n - firstWaveformSlot
      // in the document's array.
      const int64_t n = blockNumber(tokens, -1, firstWaveformSlot,
                                    firstWaveformSlot + fc14WaveformCount - 1, "waveform");
      if (n <= lastNumber_)
        fail(tokens[1], "waveforms are listed in order, each once: waveform " + std::to_string(n) +
                            " cannot follow waveform " + std::to_string(lastNumber_));
      lastNumber_ = n;
      wave_ = &doc_.waveforms[static_cast<size_t>(n - firstWaveformSlot)];
      wave_->listed = true;
      wave_->place = place(tokens[0]);
      if (tokens.size() > 2) {
        if (lower(tokens[2].text) != "length")
          fail(tokens[2], "unexpected " + quoted(tokens[2].text) +
                              ": a waveform line gives length WORDS at most");
        wave_->length = static_cast<uint8_t>(
            integer(next(tokens, 2, "length WORDS"), 0, 255, "waveform length"));
        // At most "waveform N length W" on the line.
        expectEnd(tokens, 4);
      }
      blockOpen_ = true;
      return;
    }
    if (!blockOpen_)
      fail(tokens[0], "waveform data must follow a 'waveform N' line");
    // Several data lines append to one waveform; dataPlace keeps the first.
    if (!wave_->hasData)
      wave_->dataPlace = place(tokens[0]);
    wave_->hasData = true;
    readHexLine(tokens, 0, wave_->data);
  }

  // ---- hex --------------------------------------------------------------

  // One token of hex bytes ("00", "a0b1c2") or a run ("00*512").
  void hexToken(const Token &token, std::vector<uint8_t> &out, bool runs) {
    const std::string_view text = token.text;
    // A run is exactly two hex digits, '*' and a decimal count of 1 to 9 digits, and is allowed
    // only where runs is set. Example: "00*512" appends 512 zero bytes.
    if (const size_t star = text.find('*'); runs && star != std::string_view::npos) {
      if (star != 2 || hexDigit(text[0]) < 0 || hexDigit(text[1]) < 0)
        fail(token, quoted(text) + " is not a run: a byte in hex, '*' and a count, as 00*64");
      const std::string_view count = text.substr(3);
      bool digits = !count.empty() && count.size() <= 9;
      for (char c : count)
        digits = digits && c >= '0' && c <= '9';
      const std::optional<int64_t> n = digits ? number(count) : std::nullopt;
      if (!n || *n < 1)
        fail(token, quoted(text) + " is not a run: a byte in hex, '*' and a count, as 00*64");
      // hexBytes_ counts hex bytes across the whole text, so blocks together cannot pass
      // maxModuleBytes; the check comes before insert, so a huge count is refused without
      // allocating.
      if (hexBytes_ + static_cast<uint64_t>(*n) > maxModuleBytes)
        fail(token,
             "the module would be larger than " + std::to_string(maxModuleBytes >> 20) + " MiB");
      hexBytes_ += static_cast<uint64_t>(*n);
      out.insert(out.end(), static_cast<size_t>(*n),
                 static_cast<uint8_t>(hexDigit(text[0]) * 16 + hexDigit(text[1])));
      return;
    }
    // Plain hex packs any even number of digits into one token, so "a0b1c2" gives three bytes.
    if (text.size() % 2 != 0)
      fail(token, quoted(text) + " is not hex bytes: two hex digits per byte");
    for (size_t i = 0; i < text.size(); i += 2) {
      const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
      if (high < 0 || low < 0)
        fail(token, quoted(text) + " is not hex bytes: two hex digits per byte");
      if (++hexBytes_ > maxModuleBytes)
        fail(token,
             "the module would be larger than " + std::to_string(maxModuleBytes >> 20) + " MiB");
      out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
  }

  void readHexLine(const std::vector<Token> &tokens, size_t from, std::vector<uint8_t> &out) {
    // Hex labels give the byte offset within out: "40:" fits a line that starts after 64 bytes.
    size_t i = from + label(tokens, out.size(), true, "byte");
    for (; i < tokens.size(); ++i)
      hexToken(tokens[i], out, true);
  }

  // Filled in place and moved out by run.
  Document doc_;
  State state_ = State::start;
  // Empty after the module line and in the header, when no section is open.
  std::string current_; // the open section's keyword
  bool seenModule_ = false, seenHeader_ = false;
  uint32_t line_ = 0;
  // The open block.
  bool blockOpen_ = false;
  Place blockPlace_;
  size_t rows_ = 0;
  // Last sample or waveform number listed in this section, -1 before the first; openSection resets
  // it.
  int64_t lastNumber_ = -1;
  // Set after a frequency command whose next byte is a transpose; pendingName_ and pendingPlace_
  // name that command in errors.
  bool pendingValue_ = false;
  std::string pendingName_;
  Place pendingPlace_;
  // Point into the document's fixed arrays of samples and waveforms, which never reallocate, so
  // they stay valid while the block is open.
  Sample *sample_ = nullptr;
  Waveform *wave_ = nullptr;
  bool packMode_ = false, dataLines_ = false;
  // One slot per pack entry of the current sample; an empty slot means the entry was not given.
  std::vector<std::optional<std::vector<uint8_t>>> packEntries_;
  std::vector<uint8_t> packArea_;
  int64_t lastEntry_ = -1;
  uint64_t hexBytes_ = 0; // bytes of every hex block so far
};

} // namespace

// Each call uses a fresh Reader, so no state is carried from one text to the next.
Document readText(std::string_view text) { return Reader().run(text); }

} // namespace fcreplay::text
