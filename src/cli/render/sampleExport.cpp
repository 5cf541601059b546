// The sample files of --samples. WAV's 8-bit samples are unsigned: each file
// byte is the module's signed byte + 128, so the module's bytes come back by
// subtracting 128 (flipping the top bit). Existing files are kept unless -f.
#include "cli/render/sampleExport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "cli/common/safeText.h"
#include "cli/common/session.h"
#include "cli/files/fileCommit.h"
#include "cli/files/wavHeader.h"

namespace fcreplay::cli {

namespace {

std::string twoDigits(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u", n);
  return text;
}

// The folder, made when it does not exist; "" or why not.
std::string makeFolder(const std::string &folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? "" : folder + " is not a folder";
#ifdef _WIN32
  if (mkdir(folder.c_str()) != 0)
#else
  if (mkdir(folder.c_str(), 0777) != 0)
#endif
    return "cannot make the folder " + folder + ": " + std::strerror(errno);
  return "";
}

} // namespace

std::string soundFileName(const SoundData &sound) {
  std::string name = "sound" + twoDigits(sound.sound);
  if (sound.packEntry >= 0)
    name += "-entry" + twoDigits(uint32_t(sound.packEntry));
  return name + ".wav";
}

namespace {

// Whether a sound's repeat region lies inside its bytes.
bool repeatInside(const SoundData &sound) {
  return uint64_t(sound.repeatOffset) + sound.repeatBytes <= sound.bytes.size();
}

// A sound as an 8-bit mono WAV file. The repeat region becomes the loop when
// it lies inside the sound's bytes; a one-shot sound has none.
std::vector<uint8_t> soundFile(const SoundData &sound) {
  std::optional<WavLoop> loop;
  if (sound.loops() && repeatInside(sound))
    loop = WavLoop{sound.repeatOffset, uint64_t(sound.repeatOffset) + sound.repeatBytes - 1, 60};
  std::vector<uint8_t> file =
      wavHeader(sound.bytes.size(), WavShape{amigaC3Rate, SampleBits::u8, 1, loop});
  for (uint8_t byte : sound.bytes)
    file.push_back(uint8_t(byte ^ 0x80));
  if (sound.bytes.size() % 2 != 0)
    file.push_back(0); // the pad byte after an odd count of data bytes
  return file;
}

// The index's line for a sound written to `name`.
std::string indexLine(const SoundData &sound, const std::string &name) {
  const char *kind = sound.sound < 10 ? (sound.packEntry >= 0 ? "pack-entry" : "sample")
                     : sound.builtIn  ? "built-in-waveform"
                                      : "waveform";
  std::string line = name + "  " + std::to_string(sound.sound) + "  " + kind + "  " +
                     std::to_string(sound.bytes.size()) + "  " +
                     std::to_string(sound.repeatOffset) + "  " +
                     std::to_string(sound.loops() ? sound.repeatBytes : 0) + "  " +
                     (sound.builtIn ? std::string("-") : std::to_string(sound.offset));
  if (sound.bytes.size() < sound.declaredBytes)
    line += "  (cut at the end of the file: " + std::to_string(sound.declaredBytes) +
            " bytes declared)";
  else if (sound.loops() && !repeatInside(sound))
    line += "  (the repeat region lies outside the sound: no loop)";
  return line + "\n";
}

// Writes one file of the folder; false after the message.
bool writeInFolder(const std::string &path, const std::string &input, bool force, const void *data,
                   size_t size) {
  if (std::string why = writeWholeFile(path, input, force, data, size); !why.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", terminalText(why).c_str());
    return false;
  }
  return true;
}

} // namespace

int exportSamples(const Player &player, const std::string &input, const std::string &folder,
                  const Options &options) {
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  if (std::string why = makeFolder(dir); !why.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", terminalText(why).c_str());
    return 1;
  }
  std::string index = "# Sounds of " + moduleTitle(input) + ": 8-bit mono WAV at " +
                      std::to_string(amigaC3Rate) +
                      " Hz (C-3 on a PAL Amiga, MIDI unity note 60)\n"
                      "# file  sound  kind  bytes  repeat-offset  repeat-bytes  file-offset\n";
  int written = 0;
  for (const SoundData &sound : player.sounds()) {
    const std::string name = soundFileName(sound);
    const std::vector<uint8_t> file = soundFile(sound);
    if (!writeInFolder(dir + "/" + name, input, options.force, file.data(), file.size()))
      return 1;
    ++written;
    index += indexLine(sound, name);
  }
  if (!writeInFolder(dir + "/index.txt", input, options.force, index.data(), index.size()))
    return 1;
  if (!options.quiet)
    std::printf("Wrote %d sound%s and index.txt to %s/\n", written, written == 1 ? "" : "s",
                terminalText(dir).c_str());
  return 0;
}

} // namespace fcreplay::cli
