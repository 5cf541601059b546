/*
 * Turns a parsed module Document back into the annotated text form, as one string. A Writer walks
 * the document's sections in their stored order and appends each one to out_. It also advances
 * pos_, a running byte offset that starts just past the header, so every section heading can name
 * where its bytes lie in the file. Sequences are decoded into command items and laid out by
 * writeItems. Samples, waveforms and unclaimed bytes become hex dumps in which long runs of one
 * byte are compressed. writeText builds a fresh Writer for each call.
 */
#include "text/textWriter.h"

#include <cinttypes>
#include <cstdio>
#include <set>
#include <vector>

#include "format/moduleFile.h"
#include "text/moduleAssembler.h"
#include "text/moduleText.h"
#include "text/noteName.h"
#include "text/sequenceCommands.h"

namespace fcreplay::text {

namespace {

// snprintf truncates anything past 255 characters and always terminates the buffer, so a long
// result is cut short rather than overflowing.
std::string format(const char *pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// "0x01ac (428)"
std::string where(uint64_t offset) {
  return format("0x%04" PRIx64 " (%" PRIu64 ")", offset, offset);
}

class Writer {
public:
  Writer(const Document &doc, const std::array<uint32_t, headerFieldCount> &derived)
      : doc_(doc), derived_(derived) {}

  // fileBytes is used only in the banner. pos_ is set only after the header, and the sections are
  // walked in document order, so each section's offset is the sum of the sizes of the sections
  // before it.
  std::string run(uint64_t fileBytes) {
    out_ += format("# fcreplay module text, format %d\n", textFormatVersion);
    out_ += format("# %s module of %" PRIu64 " bytes, shown by fcreplay --dump; fcreplay --build\n",
                   doc_.fc14 ? "An FC14" : "An SMOD", fileBytes);
    out_ += "# turns this text back into exactly those bytes. The form is described in\n"
            "# fcreplay(1) under MODULE TEXT.\n";
    out_ += doc_.fc14 ? "module FC14\n" : "module SMOD\n";
    writeHeader();
    pos_ = headerSize(doc_.fc14);
    for (const Section &section : doc_.sections) {
      switch (section.kind) {
      case SectionKind::tracks:
        writeTracks(section);
        break;
      case SectionKind::patterns:
        writePatterns(section);
        break;
      case SectionKind::freqSeqs:
        writeFreqSeqs(section);
        break;
      case SectionKind::volSeqs:
        writeVolSeqs(section);
        break;
      case SectionKind::samples:
        writeSamples();
        break;
      case SectionKind::waveforms:
        writeWaveforms();
        break;
      case SectionKind::raw:
        writeRaw(section);
        break;
      }
    }
    return std::move(out_);
  }

private:
  // A directive with a comment at column 33.
  void line(const std::string &text, const std::string &comment = "") {
    out_ += text;
    if (!comment.empty()) {
      // Pads the text out to 32 characters so the comment starts at column 33. For example, a
      // 10-character directive gets 22 spaces. Text of 32 or more characters gets a single space
      // instead.
      out_ += text.size() < 32 ? std::string(32 - text.size(), ' ') : " ";
      out_ += "# " + comment;
    }
    out_ += '\n';
  }

  void writeHeader() {
    // The whole header block, including its blank line, is left out when no field and no file size
    // is set.
    bool any = doc_.fileSize.has_value();
    for (const auto &field : doc_.fields)
      any = any || field.has_value();
    if (!any)
      return;
    out_ += '\n';
    line("header", "fields that differ from what the sections imply");
    // Only the fields the document holds are printed, each beside the matching value in derived_.
    for (int f = 0; f < headerFieldCount; ++f)
      if (doc_.fields[f])
        line(format("  %s %u", headerFieldNames[f], *doc_.fields[f]),
             format("the sections imply %u", derived_[f]));
    if (doc_.fileSize)
      line(format("  file-size %u", *doc_.fileSize), "the file ends inside the header");
  }

  void writeTracks(const Section &section) {
    out_ += '\n';
    line("tracks", format("%zu steps at %s", section.blocks.size(), where(pos_).c_str()));
    out_ += "# step: pattern, transpose, sound transpose for channels 1 to 4 | speed (0: no "
            "change)\n";
    // Each step is 13 bytes: pattern, transpose and sound transpose for each of the four channels,
    // then speed. For example, the channel bytes 5, 0xFE, 0 print as "   5   -2   +0 |".
    for (size_t s = 0; s < section.blocks.size(); ++s) {
      const std::vector<uint8_t> &step = section.blocks[s];
      std::string text = format("  %03zu:", s);
      for (int j = 0; j < 4; ++j)
        text += format(" %3u %+4d %+4d |", step[3 * j], int8_t(step[3 * j + 1]),
                       int8_t(step[3 * j + 2]));
      text += format(" %u", step[12]);
      line(text);
    }
    pos_ += trackStepSize * section.blocks.size();
  }

  // Zero means no note. On FC14 the end marker is checked before the high bit, so it reads END
  // whatever its bits are.
  std::string noteToken(uint8_t note) const {
    if (note == 0)
      return "---";
    if (doc_.fc14 && note == fc14PatternEnd)
      return "END";
    if (note & 0x80)
      return noteName(note & 0x7F) + "*";
    return noteName(note);
  }

  void writePatterns(const Section &section) {
    out_ += '\n';
    line("patterns", format("%zu patterns at %s", section.blocks.size(), where(pos_).c_str()));
    out_ += "# row: note (--- none";
    out_ += doc_.fc14 ? ", END ends the pattern" : "";
    out_ += "), instrument (volume sequence), portamento\n";
    for (size_t p = 0; p < section.blocks.size(); ++p) {
      const std::vector<uint8_t> &bytes = section.blocks[p];
      line(format("pattern %zu", p));
      for (size_t r = 0; r < 32; ++r) {
        // A row is two bytes. The info byte's low 6 bits are the instrument, bit 7 adds porta and
        // bit 6 adds noporta, and both can appear on one row.
        const uint8_t note = bytes[2 * r], info = bytes[2 * r + 1];
        std::string text = format("  %02zu: %-4s %02u", r, noteToken(note).c_str(), info & 0x3F);
        if (info & 0x80)
          text += " porta";
        if (info & 0x40)
          text += " noporta";
        line(text);
      }
    }
    pos_ += patternSize * section.blocks.size();
  }

  // pos is the item's offset within its block and is printed at the start of a line. endsLine
  // forces the next item onto a new line.
  struct Item {
    size_t pos;
    std::string text;
    bool endsLine;
  };

  // A byte below 0x80 prints as "+n", so 0x05 gives "+5". Any other byte prints as "=" followed by
  // the note name of its low 7 bits.
  static std::string valueText(uint8_t byte) {
    if (byte < 0x80)
      return format("+%u", byte);
    return "=" + noteName(byte & 0x7F);
  }

  // Prints items on lines that start with their position: a new line at
  // every loop target, after an item that ends a line, and after 8 items.
  void writeItems(const std::vector<Item> &items, const std::set<size_t> &targets) {
    std::string text;
    size_t count = 0;
    // Starts true so that the first item opens a line.
    bool breakNext = true;
    for (const Item &item : items) {
      if (breakNext || targets.count(item.pos) || count == 8) {
        if (!text.empty())
          line(text);
        text = format("  %02zu:", item.pos);
        count = 0;
      }
      text += " " + item.text;
      ++count;
      breakNext = item.endsLine;
    }
    if (!text.empty())
      line(text);
  }

  // The length without the trailing end commands, which the builder adds
  // back; never shorter than `keep`.
  static size_t trimmed(const std::vector<uint8_t> &bytes, size_t keep) {
    // With keep 0, the bytes 10 E1 E1 give a length of 1. The keep floor stops volume sequences
    // from trimming into their head.
    size_t end = bytes.size();
    while (end > keep && bytes[end - 1] == 0xE1)
      --end;
    return end;
  }

  void writeFreqSeqs(const Section &section) {
    out_ += '\n';
    line("freqseqs", format("%zu sequences at %s", section.blocks.size(), where(pos_).c_str()));
    for (size_t n = 0; n < section.blocks.size(); ++n) {
      const std::vector<uint8_t> &b = section.blocks[n];
      line(format("freqseq %zu", n));
      std::vector<Item> items;
      std::set<size_t> targets;
      const size_t end = trimmed(b, 0);
      size_t pos = 0;
      bool value = false; // the next byte is read as a transpose, whatever it is
      auto add = [&](size_t at, std::string text, bool endsLine) {
        items.push_back({at, std::move(text), endsLine});
      };
      // Runs to the full block rather than to end, because a byte that must be read as a value can
      // itself be 0xE1 and lie in the trimmed tail. That is also why the value test comes before
      // the end test.
      while (pos < b.size()) {
        const uint8_t c = b[pos];
        if (value) {
          add(pos, valueText(c), false);
          ++pos;
          value = false;
          continue;
        }
        if (pos >= end) { // the first of the trailing end commands; the rest go without saying
          add(pos, "end", true);
          break;
        }
        // A byte that is not a command prints as a value, the same as a transpose.
        const Command *command = freqCommand(c);
        if (command == nullptr) {
          add(pos, valueText(c), false);
          ++pos;
          continue;
        }
        // The command's last argument would sit at pos + arguments, so when that reaches the block
        // size the byte prints as bare hex and decoding resumes at the next byte.
        if (pos + size_t(command->arguments) >= b.size()) {
          add(pos, format("0x%02X", c), false); // its arguments lie past the block
          ++pos;
          continue;
        }
        std::string text = command->name;
        for (int a = 1; a <= command->arguments; ++a)
          text += a == 1 && command->signedFirst ? format(" %d", int8_t(b[pos + 1]))
                                                 : format(" %u", b[pos + size_t(a)]);
        // The low 6 bits of the first argument name a position that writeItems must start a line
        // at.
        if (c == 0xE0)
          targets.insert(b[pos + 1] & 0x3F);
        add(pos, text, command->endsLine);
        pos += 1 + size_t(command->arguments);
        value = command->valueFollows;
      }
      writeItems(items, targets);
    }
    // pos_ moves by the fixed sequenceSize per block, whatever the block's stored length.
    pos_ += sequenceSize * section.blocks.size();
  }

  void writeVolSeqs(const Section &section) {
    out_ += '\n';
    line("volseqs", format("%zu sequences at %s", section.blocks.size(), where(pos_).c_str()));
    for (size_t n = 0; n < section.blocks.size(); ++n) {
      const std::vector<uint8_t> &b = section.blocks[n];
      // The head's first five bytes go in the heading line, and the commands start after
      // volSeqHeadSize.
      line(format("volseq %zu  speed %u  freqseq %u  vibrato %u %u  delay %u", n, b[0], b[1], b[2],
                  b[3], b[4]));
      std::vector<Item> items;
      std::set<size_t> targets;
      const size_t end = trimmed(b, volSeqHeadSize);
      size_t pos = volSeqHeadSize;
      // Stops at the trimmed end; unlike freqseqs, no command here forces the next byte to be read
      // as a value.
      while (pos < end) {
        const uint8_t c = b[pos];
        const Command *command = volCommand(c);
        if (command == nullptr) {
          items.push_back({pos, format("%u", c), false});
          ++pos;
          continue;
        }
        if (pos + size_t(command->arguments) >= b.size()) {
          items.push_back({pos, format("0x%02X", c), false});
          ++pos;
          continue;
        }
        std::string text = command->name;
        for (int a = 1; a <= command->arguments; ++a)
          text += a == 1 && command->signedFirst ? format(" %d", int8_t(b[pos + 1]))
                                                 : format(" %u", b[pos + size_t(a)]);
        if (c == 0xE0)
          targets.insert(volSeqHeadSize + ((b[pos + 1] - volSeqHeadSize) & 0x3F));
        items.push_back({pos, text, command->endsLine});
        pos += 1 + size_t(command->arguments);
      }
      // One "end" stands for the bytes left past the loop, whether they are trimmed 0xE1s or lie
      // past a command that overran the trim.
      if (pos < b.size())
        items.push_back({pos, "end", true});
      writeItems(items, targets);
    }
    pos_ += sequenceSize * section.blocks.size();
  }

  // Hex lines of 16 bytes, each with its offset in the block; a run of 32 or
  // more equal bytes on a line of its own as "XX*COUNT".
  void writeHex(const std::vector<uint8_t> &bytes) {
    const size_t n = bytes.size();
    // run[i] counts the equal bytes starting at i. For example, 00 00 00 07 gives 3, 2, 1, 1.
    std::vector<uint32_t> run(n + 1, 0);
    for (size_t i = n; i-- > 0;)
      run[i] = i + 1 < n && bytes[i + 1] == bytes[i] ? run[i + 1] + 1 : 1;
    for (size_t i = 0; i < n;) {
      std::string text = format("  %04zx:", i);
      if (run[i] >= 32) {
        text += format(" %02x*%u", bytes[i], run[i]);
        i += run[i];
      } else {
        // Stops before any byte that begins a run of 32 or more, so that run gets a line of its
        // own.
        for (int k = 0; k < 16 && i < n && run[i] < 32; ++k, ++i)
          text += format(" %02x", bytes[i]);
      }
      line(text);
    }
  }

  static std::string hexList(const std::vector<uint8_t> &bytes) {
    std::string text;
    for (uint8_t b : bytes)
      text += format(" %02x", b);
    return text;
  }

  // Needs at least packDataOffset bytes as well as the four tag bytes, so writePack can read its
  // directory without running off the end.
  static bool isPack(const std::vector<uint8_t> &data) {
    return data.size() >= packDataOffset && data[0] == packTag[0] && data[1] == packTag[1] &&
           data[2] == packTag[2] && data[3] == packTag[3];
  }

  void writePack(const std::vector<uint8_t> &data) {
    line("  pack");
    for (uint32_t k = 0; k < packEntryCount; ++k) {
      // Each entry holds a big-endian 32-bit offset, then 16-bit length and repeat pair at bytes
      // 4, 6 and 8. Entries that are all zero are skipped, and bytes 10 to 15 are printed only
      // when any of them is nonzero.
      const uint8_t *e = data.data() + packDirectoryOffset + packEntrySize * k;
      bool used = false;
      for (uint32_t i = 0; i < packEntrySize; ++i)
        used = used || e[i] != 0;
      if (!used)
        continue;
      auto at16 = [&](int i) { return unsigned(e[i]) << 8 | e[i + 1]; };
      const uint32_t offset = uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | at16(2);
      std::string text = format("  entry %u  offset %u  length %u  repeat %u %u", k, offset,
                                at16(4), at16(6), at16(8));
      const std::vector<uint8_t> extra(e + 10, e + 16);
      if (extra != std::vector<uint8_t>(6, 0))
        text += "  extra" + hexList(extra);
      line(text);
    }
    // Everything after the directory is dumped as plain hex, with offsets counted from
    // packDataOffset.
    writeHex(std::vector<uint8_t>(data.begin() + packDataOffset, data.end()));
  }

  void writeSamples() {
    out_ += '\n';
    line("samples", format("sample data at %s", where(pos_).c_str()));
    for (size_t i = 0; i < doc_.samples.size(); ++i) {
      const Sample &s = doc_.samples[i];
      // A sample that is not listed and has no data and no length is left out entirely.
      if (!s.listed && !s.hasData && !s.length)
        continue;
      std::string text = format("sample %zu", i);
      if (s.length)
        text += format("  length %u", *s.length);
      text += format("  repeat %u %u", s.repeatOffset, s.repeatLength);
      std::string comment;
      if (s.hasData) {
        // Words are half the byte count.
        comment = format("%zu words at %s", s.data.size() / 2, where(pos_).c_str());
        if (isPack(s.data))
          comment = "sample pack, " + comment;
      } else if (s.length && *s.length != 0) {
        comment = "its data is not in this section";
      } else {
        comment = "empty";
      }
      line(text, comment);
      if (!s.hasData)
        continue;
      if (isPack(s.data))
        writePack(s.data);
      else
        writeHex(s.data);
      pos_ += s.data.size();
      // A stored gap is printed and counted. Without one, an FC14 sample with data still moves
      // pos_ past 2 bytes that the text does not show.
      if (s.gap) {
        line("  gap" + hexList(*s.gap), s.gap->size() < 2 ? "the section ends here" : "");
        pos_ += s.gap->size();
      } else if (doc_.fc14 && !s.data.empty()) {
        pos_ += 2;
      }
    }
  }

  void writeWaveforms() {
    out_ += '\n';
    line("waveforms", format("waveform data at %s", where(pos_).c_str()));
    for (size_t k = 0; k < doc_.waveforms.size(); ++k) {
      const Waveform &w = doc_.waveforms[k];
      if (!w.listed && !w.hasData && !w.length)
        continue;
      // Waveform numbers start at firstWaveformSlot rather than 0.
      std::string text = format("waveform %zu", k + firstWaveformSlot);
      if (w.length)
        text += format("  length %u", *w.length);
      if (w.hasData) {
        line(text, format("%zu words at %s", w.data.size() / 2, where(pos_).c_str()));
        writeHex(w.data);
        pos_ += w.data.size();
      } else {
        line(text, w.length && *w.length ? "its data is not in this section" : "empty");
      }
    }
  }

  void writeRaw(const Section &section) {
    // Each raw block gets its own heading and offset.
    for (const std::vector<uint8_t> &block : section.blocks) {
      out_ += '\n';
      line("raw", format("%zu bytes at %s that no section accounts for", block.size(),
                         where(pos_).c_str()));
      writeHex(block);
      pos_ += block.size();
    }
  }

  // Held by reference, so the document and the derived values must outlive the Writer; writeText
  // keeps it alive only for the one call.
  const Document &doc_;
  const std::array<uint32_t, headerFieldCount> &derived_;
  std::string out_;
  uint64_t pos_ = 0;
};

} // namespace

std::string writeText(const Document &document,
                      const std::array<uint32_t, headerFieldCount> &derived, uint64_t fileBytes) {
  return Writer(document, derived).run(fileBytes);
}

} // namespace fcreplay::text
