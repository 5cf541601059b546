/*
 * Reads module bytes back into a module text document. The header is read into a Directory, and
 * locate builds one Candidate per section from it, at the offset and with the size the header
 * gives. run places the candidates in file order, skips any that overlap what is already placed or
 * start past the end, and covers the bytes between them with raw blocks. The document is then
 * assembled once to find which header fields its sections do not imply, and only those fields are
 * given explicitly. rawDocument builds the flat form instead.
 */
#include "text/moduleDisassembler.h"

#include <algorithm>
#include <optional>

#include "format/moduleFile.h"
#include "text/moduleAssembler.h"

namespace fcreplay::text {

namespace {

// Reads the module's bytes; what lies past the end of the file reads 0.
class Image {
public:
  explicit Image(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const { return bytes_.size(); }
  // Bytes past the end read as 0, so a header cut short reads as zero fields.
  uint8_t at(uint64_t offset) const { return offset < bytes_.size() ? bytes_[offset] : 0; }
  // Big-endian: the bytes 12 34 give 0x1234.
  uint32_t read16(uint64_t offset) const { return uint32_t(at(offset)) << 8 | at(offset + 1); }
  uint32_t read32(uint64_t offset) const { return read16(offset) << 16 | read16(offset + 2); }
  // Unlike at, this does not clamp: from <= to <= size() must hold.
  std::vector<uint8_t> slice(uint64_t from, uint64_t to) const {
    return std::vector<uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                                bytes_.begin() + static_cast<std::ptrdiff_t>(to));
  }

private:
  std::span<const uint8_t> bytes_;
};

// Checks only for the FC14 tag; anything else is treated as SMOD here.
bool isFc14(const Image &image) {
  return image.at(0) == fc14Tag[0] && image.at(1) == fc14Tag[1] && image.at(2) == fc14Tag[2] &&
         image.at(3) == fc14Tag[3];
}

// The header's view of the module: descriptors and lengths.
struct Directory {
  std::array<uint32_t, headerFieldCount> fields{};
  std::array<uint16_t, 10> sampleLength{}, repeatOffset{}, repeatLength{};
  std::array<uint8_t, 80> waveLength{};
};

// Reads every header field, every sample descriptor and, for FC14 only, the waveform length bytes.
// For SMOD, waveLength stays all zero.
Directory readDirectory(const Image &image, bool fc14) {
  Directory d;
  for (int f = 0; f < headerFieldCount; ++f)
    d.fields[f] = image.read32(hdrTrackTableLength + 4 * static_cast<uint32_t>(f));
  for (uint32_t i = 0; i < sampleCount; ++i) {
    const uint32_t at = hdrSampleDescriptors + sampleDescriptorSize * i;
    d.sampleLength[i] = static_cast<uint16_t>(image.read16(at));
    d.repeatOffset[i] = static_cast<uint16_t>(image.read16(at + 2));
    d.repeatLength[i] = static_cast<uint16_t>(image.read16(at + 4));
  }
  if (fc14)
    for (uint32_t k = 0; k < fc14WaveformCount; ++k)
      d.waveLength[k] = image.at(hdrWaveLengths + k);
  return d;
}

// A section that the header locates, before it is placed.
struct Candidate {
  SectionKind kind;
  uint64_t start;
  uint64_t wanted; // bytes it would cover if nothing were in its way
};

class Disassembler {
public:
  // image_, fc14_ and dir_ are declared in this order, so each one is built before the next uses
  // it. Reordering those members would read an image that is not yet built.
  Disassembler(std::span<const uint8_t> bytes)
      : image_(bytes), fc14_(isFc14(image_)), dir_(readDirectory(image_, fc14_)) {}

  Document run() {
    doc_.fc14 = fc14_;
    const uint64_t size = image_.size();
    const uint32_t header = headerSize(fc14_);
    for (uint32_t i = 0; i < sampleCount; ++i) {
      Sample &s = doc_.samples[i];
      s.repeatOffset = dir_.repeatOffset[i];
      s.repeatLength = dir_.repeatLength[i];
      // A sample is listed when any of its three descriptor values is nonzero, so a sample with
      // only repeat values is still written out.
      s.listed = dir_.sampleLength[i] != 0 || s.repeatOffset != 0 || s.repeatLength != 0;
    }
    for (uint32_t k = 0; fc14_ && k < fc14WaveformCount; ++k)
      doc_.waveforms[k].listed = dir_.waveLength[k] != 0;

    std::vector<Candidate> candidates = locate(header);
    // Sections by their place in the file; at the same place in the order in
    // which a module normally holds them (the order of SectionKind).
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
      return a.start != b.start ? a.start < b.start : a.kind < b.kind;
    });
    // Sections that start before the end of the header are overlaps. For a file shorter than the
    // header, the cursor starts at the file's end, and only a candidate that starts exactly there
    // is placed, with no bytes.
    uint64_t cursor = std::min<uint64_t>(header, size);
    bool placedSamples = false, placedWaves = false;
    for (size_t c = 0; c < candidates.size(); ++c) {
      const Candidate &candidate = candidates[c];
      // A skipped candidate leaves its bytes to the raw blocks around it.
      if (candidate.start < cursor || candidate.start > size)
        continue; // overlaps what is placed already, or lies past the end
      // Room up to the next section that wants bytes and starts later.
      uint64_t limit = size;
      for (size_t n = c + 1; n < candidates.size(); ++n)
        if (candidates[n].wanted > 0 && candidates[n].start > candidate.start) {
          limit = std::min(limit, candidates[n].start);
          break;
        }
      // The bytes between the previous placed section and this one become a raw block at their
      // place.
      addRaw(cursor, candidate.start);
      cursor = place(candidate, limit);
      placedSamples |= candidate.kind == SectionKind::samples;
      placedWaves |= candidate.kind == SectionKind::waveforms;
    }
    // Whatever follows the last placed section, up to the end of the file, is kept raw.
    addRaw(cursor, size);
    // Samples and waveforms whose data could not be placed keep their
    // lengths in a section of their own at the end, which holds no bytes.
    if (!placedSamples)
      placeDirectoryOnly(SectionKind::samples);
    if (fc14_ && !placedWaves)
      placeDirectoryOnly(SectionKind::waveforms);
    // A file shorter than the header is rebuilt with file-size, so the zero-filled header is cut
    // back; a 50-byte SMOD file gives a fileSize of 50.
    if (size < header)
      doc_.fileSize = static_cast<uint32_t>(size);
    // Runs after every section is in place, because it assembles the document to compare the
    // fields.
    giveDifferingFields();
    return std::move(doc_);
  }

private:
  std::vector<Candidate> locate(uint32_t header) {
    const uint64_t size = image_.size();
    std::vector<Candidate> list;
    // Counts whole steps only. A track table length that is not a multiple of trackStepSize leaves
    // the remainder to a raw block.
    const uint64_t steps = dir_.fields[trackTableLength] / trackStepSize;
    list.push_back({SectionKind::tracks, header, steps * trackStepSize});
    // Patterns: as many as the pattern length says, or as the track table
    // uses if that is more.
    uint64_t patterns = dir_.fields[patternLength] / patternSize;
    // Only steps that lie wholly inside the file are read. In each step the bytes at 3 * j, for j
    // from 0 to 3, are taken as pattern numbers, so a step that names pattern 7 asks for at least
    // 8 patterns.
    for (uint64_t s = 0; s < steps && header + (s + 1) * trackStepSize <= size; ++s)
      for (uint32_t j = 0; j < 4; ++j)
        patterns = std::max<uint64_t>(patterns, image_.at(header + s * trackStepSize + 3 * j) + 1u);
    list.push_back({SectionKind::patterns, dir_.fields[patternOffset], patterns * patternSize});
    list.push_back({SectionKind::freqSeqs, dir_.fields[freqSeqOffset],
                    dir_.fields[freqSeqLength] / sequenceSize * sequenceSize});
    list.push_back({SectionKind::volSeqs, dir_.fields[volSeqOffset],
                    dir_.fields[volSeqLength] / sequenceSize * sequenceSize});
    uint64_t sampleBytes = 0;
    for (uint32_t i = 0; i < sampleCount; ++i)
      sampleBytes += 2u * dir_.sampleLength[i] + (fc14_ && dir_.sampleLength[i] != 0 ? 2 : 0);
    list.push_back({SectionKind::samples, dir_.fields[sampleOffset], sampleBytes});
    if (fc14_) {
      uint64_t waveBytes = 0;
      for (uint8_t length : dir_.waveLength)
        waveBytes += 2u * length;
      list.push_back({SectionKind::waveforms, dir_.fields[waveformOffset], waveBytes});
    }
    return list;
  }

  // Adds nothing for an empty or reversed range.
  void addRaw(uint64_t from, uint64_t to) {
    if (to <= from)
      return;
    Section raw;
    raw.kind = SectionKind::raw;
    raw.blocks.push_back(image_.slice(from, to));
    doc_.sections.push_back(std::move(raw));
  }

  // Places the section from its start up to `limit` at most; returns where
  // its bytes end.
  uint64_t place(const Candidate &candidate, uint64_t limit) {
    Section section;
    section.kind = candidate.kind;
    uint64_t at = candidate.start;
    // limit is the file size or a later start, so it never lies below this start, and end stays
    // within limit. Samples and waveforms get limit itself, because their own layout decides how
    // much of them fits.
    const uint64_t end = candidate.start + std::min(candidate.wanted, limit - candidate.start);
    switch (candidate.kind) {
    case SectionKind::tracks:
      at = addBlocks(section, at, end, trackStepSize);
      break;
    case SectionKind::patterns:
      at = addBlocks(section, at, end, patternSize);
      break;
    case SectionKind::freqSeqs:
    case SectionKind::volSeqs:
      at = addBlocks(section, at, end, sequenceSize);
      break;
    case SectionKind::samples:
      at = placeSamples(at, limit);
      break;
    case SectionKind::waveforms:
      at = placeWaveforms(at, limit);
      break;
    case SectionKind::raw:
      break;
    }
    doc_.sections.push_back(std::move(section));
    return at;
  }

  uint64_t addBlocks(Section &section, uint64_t at, uint64_t end, uint64_t size) {
    // Takes whole blocks only. A shorter trailing part is left for the next raw block, and the
    // returned offset points at it.
    for (; at + size <= end; at += size)
      section.blocks.push_back(image_.slice(at, at + size));
    return at;
  }

  uint64_t placeSamples(uint64_t at, uint64_t limit) {
    bool stopped = false;
    for (uint32_t i = 0; i < sampleCount; ++i) {
      Sample &s = doc_.samples[i];
      const uint64_t bytes = 2u * dir_.sampleLength[i];
      // An empty sample takes no bytes and needs no length, since its descriptor already gives 0.
      if (bytes == 0)
        continue;
      // Once one sample does not fit, every later non-empty sample keeps only its length, because
      // the assembler forbids data after a sample that has a length but no data.
      if (stopped || at + bytes > limit) {
        stopped = true;
        s.length = dir_.sampleLength[i];
        continue;
      }
      s.hasData = true;
      s.data = image_.slice(at, at + bytes);
      at += bytes;
      if (!fc14_)
        continue;
      // The gap is cut at the limit, so it holds 0 to 2 bytes.
      const uint64_t gapEnd = std::min(at + 2, limit);
      std::vector<uint8_t> gap = image_.slice(at, gapEnd);
      at = gapEnd;
      // Two zero bytes are what the assembler puts by default, so only a different gap is written
      // out.
      if (gap != std::vector<uint8_t>{0, 0})
        s.gap = std::move(gap);
      // A shortened gap stops every later sample, as missing data does, matching the assembler's
      // rule.
      stopped = s.gap && s.gap->size() < 2;
    }
    return at;
  }

  uint64_t placeWaveforms(uint64_t at, uint64_t limit) {
    bool stopped = false;
    for (uint32_t k = 0; k < fc14WaveformCount; ++k) {
      Waveform &w = doc_.waveforms[k];
      // Waveform lengths count words, so each word takes 2 bytes.
      const uint64_t bytes = 2u * dir_.waveLength[k];
      if (bytes == 0)
        continue;
      if (stopped || at + bytes > limit) {
        stopped = true;
        w.length = dir_.waveLength[k];
        continue;
      }
      w.hasData = true;
      w.data = image_.slice(at, at + bytes);
      at += bytes;
    }
    return at;
  }

  // The section holds no bytes and only carries the lengths to the header. It comes last, after
  // every raw block, so it shifts none of them.
  void placeDirectoryOnly(SectionKind kind) {
    Section section;
    section.kind = kind;
    if (kind == SectionKind::samples) {
      for (uint32_t i = 0; i < sampleCount; ++i)
        if (dir_.sampleLength[i] != 0)
          doc_.samples[i].length = dir_.sampleLength[i];
    } else {
      for (uint32_t k = 0; k < fc14WaveformCount; ++k)
        if (dir_.waveLength[k] != 0)
          doc_.waveforms[k].length = dir_.waveLength[k];
    }
    doc_.sections.push_back(std::move(section));
  }

  // Gives every header field whose value the sections do not imply.
  void giveDifferingFields() {
    // No doc_.fields are set yet, so derived holds what the sections alone imply. A TextError from
    // assemble passes to the caller.
    const Assembly assembly = assemble(doc_);
    for (int f = 0; f < headerFieldCount; ++f)
      if (assembly.derived[f] != dir_.fields[f] &&
          !(f == waveformOffset && !fc14_ && dir_.fields[f] == 0))
        doc_.fields[f] = dir_.fields[f];
  }

  Image image_;
  bool fc14_;
  Directory dir_;
  Document doc_;
};

} // namespace

// Each call builds and uses its own Disassembler.
Document disassemble(std::span<const uint8_t> bytes) { return Disassembler(bytes).run(); }

// Every header field is copied as it stands, so no field depends on where the sections lie.
Document rawDocument(std::span<const uint8_t> bytes) {
  const Image image(bytes);
  Document doc;
  doc.fc14 = isFc14(image);
  const Directory dir = readDirectory(image, doc.fc14);
  for (int f = 0; f < headerFieldCount; ++f)
    doc.fields[f] = dir.fields[f];
  for (uint32_t i = 0; i < sampleCount; ++i) {
    Sample &s = doc.samples[i];
    s.repeatOffset = dir.repeatOffset[i];
    s.repeatLength = dir.repeatLength[i];
    s.listed = dir.sampleLength[i] != 0 || s.repeatOffset != 0 || s.repeatLength != 0;
    // Only a length, never data: the samples section holds no bytes, and the assembler still
    // writes these lengths into the header.
    if (dir.sampleLength[i] != 0)
      s.length = dir.sampleLength[i];
  }
  for (uint32_t k = 0; doc.fc14 && k < fc14WaveformCount; ++k)
    if (dir.waveLength[k] != 0) {
      doc.waveforms[k].listed = true;
      doc.waveforms[k].length = dir.waveLength[k];
    }
  const uint32_t header = headerSize(doc.fc14);
  // A file longer than the header keeps everything after the header as one raw block. A shorter
  // file is cut back with file-size.
  if (image.size() > header) {
    Section raw;
    raw.kind = SectionKind::raw;
    raw.blocks.push_back(image.slice(header, image.size()));
    doc.sections.push_back(std::move(raw));
  } else if (image.size() < header) {
    doc.fileSize = static_cast<uint32_t>(image.size());
  }
  // An empty samples section is still needed: without one, the assembler refuses listed samples.
  // Its offset field is given explicitly, so the section's place does not matter.
  Section samples;
  samples.kind = SectionKind::samples;
  doc.sections.push_back(samples);
  // Only layOutWaveforms fills the waveform lengths, so without this section the assembler would
  // write every waveform length as 0.
  if (doc.fc14) {
    Section waves;
    waves.kind = SectionKind::waveforms;
    doc.sections.push_back(waves);
  }
  return doc;
}

} // namespace fcreplay::text
