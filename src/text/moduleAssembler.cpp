/*
 * Turns a module text document into module bytes. Layout starts with a zeroed header, appends each
 * section in document order and records the offsets and lengths those sections imply, then writes
 * the header last, because its fields need those values. Samples and waveforms are laid out under
 * one rule: each one's data must follow the previous one's directly. Every problem is thrown as a
 * TextError at the document place that caused it.
 */
#include "text/moduleAssembler.h"

#include <string>

#include "format/moduleFile.h"
#include "text/moduleText.h"

namespace fcreplay::text {

namespace {

// Writes the low 16 bits of value big-endian: 0x1234 puts 0x12 at `at` and 0x34 at `at + 1`. Both
// bytes must already exist in `out`, because nothing here grows it.
void put16(std::vector<uint8_t> &out, uint32_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

// Two big-endian halves, high half first: 0x00012345 becomes 00 01 23 45.
void put32(std::vector<uint8_t> &out, uint32_t at, uint32_t value) {
  put16(out, at, value >> 16);
  put16(out, at + 2, value & 0xFFFF);
}

// Gives the section's name for error messages. The empty string is returned only for a value
// outside the seven kinds.
const char *sectionName(SectionKind kind) {
  switch (kind) {
  case SectionKind::tracks:
    return "tracks";
  case SectionKind::patterns:
    return "patterns";
  case SectionKind::freqSeqs:
    return "freqseqs";
  case SectionKind::volSeqs:
    return "volseqs";
  case SectionKind::samples:
    return "samples";
  case SectionKind::waveforms:
    return "waveforms";
  case SectionKind::raw:
    return "raw";
  }
  return "";
}

class Layout {
public:
  explicit Layout(const Document &document) : doc_(document) {}

  // Each section is appended at the current end, so the offsets in derived_ are positions in out_
  // counted from the start of the file.
  Assembly run() {
    const uint32_t header = headerSize(doc_.fc14);
    out_.assign(header, 0);
    // One flag per SectionKind, indexed by its value. Raw sections may appear any number of times;
    // every other kind may appear at most once.
    bool seen[7] = {};
    for (const Section &section : doc_.sections) {
      const auto kind = static_cast<size_t>(section.kind);
      if (section.kind != SectionKind::raw && seen[kind])
        throw TextError{section.place,
                        std::string("a module has one ") + sectionName(section.kind) + " section"};
      seen[kind] = true;
      const auto start = static_cast<uint32_t>(out_.size());
      switch (section.kind) {
      case SectionKind::tracks:
        // The header has no track-table offset field, so the track table is found only right after
        // the header. Nothing may be appended before it.
        if (start != header)
          throw TextError{section.place,
                          "the track table lies right after the header: the tracks section "
                          "must come before every other section"};
        appendBlocks(section, 0, 0);
        // For tracks only the length is derived, and it counts every byte the blocks added.
        derived_[trackTableLength] = static_cast<uint32_t>(out_.size()) - start;
        break;
      case SectionKind::patterns:
        appendBlocks(section, 0, 0);
        derived_[patternOffset] = start;
        derived_[patternLength] = static_cast<uint32_t>(out_.size()) - start;
        break;
      case SectionKind::freqSeqs:
        // Each sequence block shorter than sequenceSize is padded with 0xE1, so the derived length
        // counts the padded sizes.
        appendBlocks(section, sequenceSize, 0xE1);
        derived_[freqSeqOffset] = start;
        derived_[freqSeqLength] = static_cast<uint32_t>(out_.size()) - start;
        break;
      case SectionKind::volSeqs:
        appendBlocks(section, sequenceSize, 0xE1);
        derived_[volSeqOffset] = start;
        derived_[volSeqLength] = static_cast<uint32_t>(out_.size()) - start;
        break;
      case SectionKind::samples:
        // The offset is recorded before layout, so a samples section without data still gets an
        // offset: the current end.
        derived_[sampleOffset] = start;
        layOutSamples();
        break;
      case SectionKind::waveforms:
        if (!doc_.fc14)
          throw TextError{section.place, "SMOD modules carry no waveforms of their own"};
        derived_[waveformOffset] = start;
        layOutWaveforms();
        break;
      case SectionKind::raw:
        appendBlocks(section, 0, 0);
        break;
      }
    }
    // Listed samples need a samples section to be laid out in. Without one, their lengths would
    // never reach the header, so the document is refused.
    if (!seen[static_cast<size_t>(SectionKind::samples)])
      for (const Sample &sample : doc_.samples)
        if (sample.listed)
          throw TextError{sample.place, "sample lines belong in the samples section"};
    // The header comes last because writeHeader reads derived_, sampleLengths_ and waveLengths_,
    // and only the sections above fill them.
    writeHeader();
    // file-size cuts the module off inside the header; for FC14, with a 180-byte header, it must
    // be 4 to 179. It is refused when any section put bytes past the header, since those bytes
    // would be cut away.
    if (doc_.fileSize) {
      if (*doc_.fileSize < 4 || *doc_.fileSize >= header)
        throw TextError{doc_.fileSizePlace,
                        "file-size is for modules that end inside the header: 4 to " +
                            std::to_string(header - 1) + " bytes"};
      if (out_.size() > header)
        throw TextError{doc_.fileSizePlace,
                        "file-size ends the module inside the header, but sections place bytes "
                        "after the header"};
      // Truncation happens after writeHeader, so the header bytes that are kept already hold their
      // final values.
      out_.resize(*doc_.fileSize);
    }
    return Assembly{std::move(out_), derived_};
  }

private:
  // Refuses growth past maxModuleBytes and reports the limit in whole MiB by shifting right 20
  // bits. It only checks; the caller does the inserting.
  void reserve(Place place, size_t more) {
    if (out_.size() + more > maxModuleBytes)
      throw TextError{place, "the module would be larger than " +
                                 std::to_string(maxModuleBytes >> 20) + " MiB"};
  }

  void append(Place place, const std::vector<uint8_t> &bytes) {
    reserve(place, bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

  // Appends every block, padded to `size` bytes with `fill` when size is not 0.
  void appendBlocks(const Section &section, size_t size, uint8_t fill) {
    for (size_t b = 0; b < section.blocks.size(); ++b) {
      const std::vector<uint8_t> &block = section.blocks[b];
      // A block without its own place (when blockPlaces is shorter than blocks) is reported at the
      // section's place.
      const Place place = b < section.blockPlaces.size() ? section.blockPlaces[b] : section.place;
      append(place, block);
      // A longer block is kept whole, not cut. A 40-byte block with a size of 64 gets 24 fill
      // bytes.
      if (size != 0 && block.size() < size)
        out_.resize(out_.size() + size - block.size(), fill);
    }
  }

  // Lays out each sample's data in index order. It fills sampleLengths_ for every sample,
  // including those without data here.
  void layOutSamples() {
    // The data of the samples lies one after another; once a sample's data is
    // missing from the section (or its gap is cut short), none can follow.
    const Sample *stopper = nullptr;
    for (size_t i = 0; i < doc_.samples.size(); ++i) {
      const Sample &sample = doc_.samples[i];
      const std::string name = "sample " + std::to_string(i);
      if (!sample.hasData) {
        // A sample without data keeps its stated length (0 if none) for the header. Only a nonzero
        // length blocks later data, because a zero-length sample takes no room.
        sampleLengths_[i] = sample.length.value_or(0);
        if (sampleLengths_[i] != 0 && stopper == nullptr)
          stopper = &sample;
        if (sample.gap)
          throw TextError{sample.gapPlace, name + " has no data here, so no gap either"};
        continue;
      }
      if (stopper != nullptr)
        throw TextError{sample.dataPlace,
                        name +
                            " cannot have its data here: the data of the samples lies one "
                            "after another, and the sample at line " +
                            std::to_string(stopper->place.line) +
                            " has a length but no data (or a shortened gap)"};
      // Lengths count 16-bit words: 6 data bytes make 3 words.
      if (sample.data.size() % 2 != 0)
        throw TextError{sample.dataPlace, name + " has " + std::to_string(sample.data.size()) +
                                              " bytes of data; a sample is a whole number of "
                                              "words (add a byte 00)"};
      const size_t words = sample.data.size() / 2;
      // The descriptor's length field holds 16 bits.
      if (words > 0xFFFF)
        throw TextError{sample.dataPlace,
                        name + " is longer than 65535 words (" + std::to_string(words) + ")"};
      // An explicit length must match the data; without one, the data's length is used.
      if (sample.length && *sample.length != words)
        throw TextError{sample.place,
                        name + " is given a length of " + std::to_string(*sample.length) +
                            " words, but its data is " + std::to_string(words) + " words long"};
      sampleLengths_[i] = static_cast<uint16_t>(words);
      append(sample.dataPlace, sample.data);
      // SMOD samples take no gap, so the next sample starts right after these words.
      if (!doc_.fc14) {
        if (sample.gap)
          throw TextError{sample.gapPlace, "SMOD samples follow one another without a gap"};
        continue;
      }
      if (words == 0) {
        if (sample.gap)
          throw TextError{sample.gapPlace,
                          "an empty FC14 sample has no gap: the next sample starts at once"};
        continue;
      }
      // When no gap is given, FC14 puts two zero bytes after each non-empty sample, so 6 data
      // bytes take 8 bytes in all.
      const std::vector<uint8_t> gap = sample.gap.value_or(std::vector<uint8_t>{0, 0});
      if (gap.size() > 2)
        throw TextError{sample.gapPlace, "the gap after an FC14 sample is two bytes"};
      append(sample.gapPlace, gap);
      // A gap of 0 or 1 bytes moves the next sample's data away from the place the lengths imply,
      // so this sample stops all later data.
      if (gap.size() < 2)
        stopper = &sample;
    }
  }

  // The same rule as for samples, without gaps: waveforms lie back to back, and one with a nonzero
  // length but no data stops the data of every later one.
  void layOutWaveforms() {
    const Waveform *stopper = nullptr;
    for (size_t k = 0; k < doc_.waveforms.size(); ++k) {
      const Waveform &wave = doc_.waveforms[k];
      // Names use the slot number, k plus firstWaveformSlot, not the index in the document.
      const std::string name = "waveform " + std::to_string(k + firstWaveformSlot);
      if (!wave.hasData) {
        waveLengths_[k] = wave.length.value_or(0);
        if (waveLengths_[k] != 0 && stopper == nullptr)
          stopper = &wave;
        continue;
      }
      if (stopper != nullptr)
        throw TextError{wave.dataPlace,
                        name +
                            " cannot have its data here: the waveforms lie one after another, "
                            "and the waveform at line " +
                            std::to_string(stopper->place.line) + " has a length but no data"};
      if (wave.data.size() % 2 != 0)
        throw TextError{wave.dataPlace, name + " has " + std::to_string(wave.data.size()) +
                                            " bytes; a waveform is a whole number of words "
                                            "(add a byte 00)"};
      const size_t words = wave.data.size() / 2;
      // A waveform's length is a single header byte.
      if (words > 255)
        throw TextError{wave.dataPlace,
                        name + " is longer than 255 words (" + std::to_string(words) + ")"};
      if (wave.length && *wave.length != words)
        throw TextError{wave.place, name + " is given a length of " + std::to_string(*wave.length) +
                                        " words, but its data is " + std::to_string(words) +
                                        " words long"};
      waveLengths_[k] = static_cast<uint8_t>(words);
      append(wave.dataPlace, wave.data);
    }
  }

  void writeHeader() {
    // The four tag bytes overwrite the start of the header and select the format.
    const uint8_t *tag = doc_.fc14 ? fc14Tag : smodTag;
    for (uint32_t i = 0; i < 4; ++i)
      out_[i] = tag[i];
    for (int f = 0; f < headerFieldCount; ++f) {
      // Field f lies at hdrTrackTableLength + 4 * f. A value given in the document overrides the
      // one the sections imply.
      const uint32_t value = doc_.fields[f].value_or(derived_[f]);
      // The limit keeps the field's top byte, byte 4 of the file, at zero, which isModule
      // requires. The error points at the field if it was given, else at the module.
      if (f == trackTableLength && value > 0xFFFFFF)
        throw TextError{doc_.fields[f] ? doc_.fieldPlaces[f] : doc_.modulePlace,
                        "the track table length must stay below 16777216: the byte at offset 4 "
                        "must be 0 for the module to be recognised"};
      if (f == waveformOffset && !doc_.fc14 && !doc_.fields[f])
        continue; // SMOD modules do not use the field; it stays 0
      put32(out_, hdrTrackTableLength + 4 * static_cast<uint32_t>(f), value);
    }
    // Each descriptor holds the length, repeat offset and repeat length as big-endian 16-bit
    // values, with descriptors sampleDescriptorSize bytes apart.
    for (uint32_t i = 0; i < sampleCount; ++i) {
      const uint32_t at = hdrSampleDescriptors + sampleDescriptorSize * i;
      put16(out_, at, sampleLengths_[i]);
      put16(out_, at + 2, doc_.samples[i].repeatOffset);
      put16(out_, at + 4, doc_.samples[i].repeatLength);
    }
    // Only FC14 has the waveform length table, one byte per waveform.
    if (doc_.fc14)
      for (uint32_t k = 0; k < fc14WaveformCount; ++k)
        out_[hdrWaveLengths + k] = waveLengths_[k];
  }

  // Held by reference. assemble uses each Layout within one call, so the document outlives it.
  const Document &doc_;
  std::vector<uint8_t> out_;
  // Indexed by header field, like doc_.fields. Fields whose section is absent stay 0.
  std::array<uint32_t, headerFieldCount> derived_{};
  // Lengths in words, filled during layout. Entries for samples that are never laid out stay 0.
  std::array<uint16_t, 10> sampleLengths_{};
  std::array<uint8_t, 80> waveLengths_{};
};

} // namespace

// The track table starts where the header ends, so this is also the offset of the first section.
uint32_t headerSize(bool fc14) { return fc14 ? fc14TrackTableStart : smodTrackTableStart; }

// A fresh Layout for each call, so no state carries over from one document to the next.
Assembly assemble(const Document &document) { return Layout(document).run(); }

} // namespace fcreplay::text
