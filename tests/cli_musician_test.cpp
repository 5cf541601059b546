// The program's tools for musicians and game makers, run as a user runs them:
// loudness against ffmpeg's ebur128 filter, ReplayGain tags read back with
// metaflac and vorbiscomment, --normalize, the files of --loop-file looped by
// their tags, and the sample files of --samples against the module's bytes.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "cli/render/sampleExport.h"
#include "cli/render/stemFiles.h"
#include "corpusModules.h"
#include "fcreplay/fcreplay.hpp"
#include "kit/loopingSong.h"
#include "kit/moduleBuilder.h"
#include "kit/wavReader.h"

namespace fs = std::filesystem;
using namespace fcreplay;

namespace {

const std::string binary = FCREPLAY_BINARY;
const std::string musicDir = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/";

// Runs a shell command line; its standard output, and its exit status.
std::string shell(const std::string &line, int *status = nullptr) {
  std::string out;
  FILE *pipe = popen(line.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, got);
  const int code = pclose(pipe);
  if (status != nullptr)
    *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return out;
}

bool haveTool(const char *name) {
  return shell(std::string("command -v ") + name + " >/dev/null 2>&1 && echo yes") == "yes\n";
}

std::vector<uint8_t> readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void writeBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

class Musician : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("fcreplay-musician-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The program with `args`; standard error joins standard output.
  std::string run(const std::string &args, int *status = nullptr) {
    return shell("cd " + dir.string() + " && " + binary + " " + args + " 2>&1", status);
  }
  fs::path dir;
};

// ffmpeg's ebur128 filter on a file: integrated loudness and loudness range
// (from the last frame's metadata, at full precision) and the true peak in
// dBFS (from its summary).
struct Reference {
  double integrated = NAN, range = NAN, truePeak = NAN;
};

Reference ffmpegLoudness(const fs::path &file) {
  const fs::path meta = file.string() + ".meta";
  const std::string summary =
      shell("ffmpeg -nostats -hide_banner -i " + file.string() +
            " -af ebur128=peak=true:metadata=1,ametadata=print:file=" + meta.string() +
            " -f null - 2>&1");
  Reference r;
  std::ifstream in(meta);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("lavfi.r128.I=", 0) == 0)
      r.integrated = std::stod(line.substr(13));
    else if (line.rfind("lavfi.r128.LRA=", 0) == 0)
      r.range = std::stod(line.substr(15));
  }
  std::smatch m;
  if (std::regex_search(summary, m, std::regex(R"(True peak:\s+Peak:\s+(-?[0-9.]+) dBFS)")))
    r.truePeak = std::stod(m[1]);
  return r;
}

double jsonNumber(const std::string &json, const std::string &key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":(-?[0-9.]+)")))
    return NAN;
  return std::stod(m[1]);
}

std::string tagOf(const std::string &listing, const std::string &name) {
  std::smatch m;
  if (!std::regex_search(listing, m, std::regex(name + "=([^\n]*)")))
    return "";
  return m[1];
}

// The frames of the endless render of `module` from its start.
std::vector<int16_t> endlessRender(const std::string &module, uint64_t frames,
                                   uint32_t rate = sampleRate) {
  Player player;
  EXPECT_TRUE(player.setSampleRate(rate));
  EXPECT_TRUE(player.load(module.c_str()));
  std::vector<int16_t> pcm(2 * frames);
  for (uint64_t done = 0; done < frames;)
    done += player.render(pcm.data() + 2 * done, std::min<uint64_t>(frames - done, 8192));
  return pcm;
}

std::vector<int16_t> decode(const fs::path &path, SF_INFO &info) {
  info = {};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr)
    return {};
  std::vector<int16_t> pcm(size_t(info.frames) * size_t(info.channels));
  sf_readf_short(file, pcm.data(), info.frames);
  sf_close(file);
  return pcm;
}

// Plays `file` (frames, stereo) as a game engine does: to the loop's last
// frame, then from its first again; `frames` frames of it.
std::vector<int16_t> playLooped(const std::vector<int16_t> &file, uint64_t first, uint64_t length,
                                uint64_t frames) {
  std::vector<int16_t> out(2 * frames);
  for (uint64_t f = 0; f < frames; ++f) {
    const uint64_t at = f < first + length ? f : first + (f - first) % length;
    out[2 * f] = file[2 * at];
    out[2 * f + 1] = file[2 * at + 1];
  }
  return out;
}

} // namespace

TEST_F(Musician, LoudnessAgreesWithFfmpegInInfoReplayGainAndNormalize) {
  if (!haveTool("ffmpeg") || !haveTool("metaflac") || !haveTool("vorbiscomment"))
    GTEST_SKIP() << "ffmpeg, metaflac or vorbiscomment is not installed";
  // The meter measures at the render's rate; at 48000 Hz the normalized file
  // holds floats.
  for (const auto &[song, rate, bits] : {std::tuple{"tidepool.smod", "", ""},
                                         {"dawnpatrol.fc", "", ""},
                                         {"tidepool.smod", " -r 48000 ", " --bits 32f "}}) {
    SCOPED_TRACE(std::string(song) + rate);
    const std::string module = std::string(rate) + musicDir + song;
    int status = -1;
    // The render of one pass, as --info measures it.
    run("-q -f -o pass.wav " + module, &status);
    ASSERT_EQ(status, 0);
    const Reference pass = ffmpegLoudness(dir / "pass.wav");
    const std::string json = run("--json " + module, &status);
    ASSERT_EQ(status, 0) << json;
    EXPECT_NEAR(jsonNumber(json, "integrated"), pass.integrated, 0.1) << json;
    EXPECT_NEAR(jsonNumber(json, "range"), pass.range, 0.1) << json;
    // ffmpeg oversamples to 192 kHz, libebur128 four times.
    EXPECT_NEAR(jsonNumber(json, "truePeak"), pass.truePeak, 0.3) << json;
    EXPECT_NE(run("--info " + module).find("Loudness:"), std::string::npos);

    // ReplayGain: the gain to -18 LUFS and the true peak, in FLAC and Ogg.
    run("-q -f --replaygain -o rg.flac " + module, &status);
    ASSERT_EQ(status, 0);
    run("-q -f --replaygain -o rg.ogg " + module, &status);
    ASSERT_EQ(status, 0);
    const std::string flacTags = shell("metaflac --export-tags-to=- " + (dir / "rg.flac").string());
    const std::string oggTags = shell("vorbiscomment -l " + (dir / "rg.ogg").string());
    for (const std::string &tags : {flacTags, oggTags}) {
      const std::string gain = tagOf(tags, "REPLAYGAIN_TRACK_GAIN");
      ASSERT_TRUE(std::regex_match(gain, std::regex(R"(-?[0-9]+\.[0-9]{2} dB)"))) << tags;
      EXPECT_NEAR(std::stod(gain), -18 - pass.integrated, 0.1) << tags;
      const std::string peak = tagOf(tags, "REPLAYGAIN_TRACK_PEAK");
      ASSERT_FALSE(peak.empty()) << tags;
      EXPECT_NEAR(20 * std::log10(std::stod(peak)), pass.truePeak, 0.3) << tags;
      EXPECT_EQ(tagOf(tags, "TITLE"), fs::path(song).stem().string()) << tags;
    }
    // The FLAC file still holds the render, bit for bit.
    SF_INFO info;
    const std::vector<int16_t> flac = decode(dir / "rg.flac", info);
    EXPECT_EQ(flac, kit::wavSamples16(kit::readWavFile((dir / "pass.wav").string())));

    // --normalize: the render at the target (as near as whole volume
    // percents come), the true peak below -1 dBTP, and the program's own
    // figures of the result within 0.1 LU of ffmpeg's.
    for (const char *target : {"-16", "-23", "-30"}) {
      SCOPED_TRACE(target);
      const std::string said =
          run(std::string("--normalize ") + target + bits + " -o norm.wav -f " + module, &status);
      ASSERT_EQ(status, 0) << said;
      const Reference norm = ffmpegLoudness(dir / "norm.wav");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(said, m, std::regex(R"(volume ([0-9]+)%)"))) << said;
      const int volume = std::stoi(m[1]);
      if (said.find("held lower") == std::string::npos) {
        // One percent of volume is at most 20 log10(1 + 1 / volume) dB.
        EXPECT_NEAR(norm.integrated, std::stod(target), 0.05 + 20 * std::log10(1 + 1.0 / volume))
            << said;
      }
      EXPECT_LE(norm.truePeak, -1.0 + 0.3) << said;
      const std::string measured = run("--json -v " + std::to_string(volume) + " " + module);
      EXPECT_NEAR(jsonNumber(measured, "integrated"), norm.integrated, 0.1);
    }
  }
}

TEST_F(Musician, NormalizeAndReplayGainWorkInABatchAndRefuseWhatTheyCannotDo) {
  int status = -1;
  const std::string a = musicDir + "tidepool.smod", b = musicDir + "dawnpatrol.fc";
  const std::string said =
      run("-q --normalize -20 --replaygain --format flac -o out/ " + a + " " + b, &status);
  ASSERT_EQ(status, 0) << said;
  if (haveTool("metaflac"))
    for (const char *name : {"tidepool.flac", "dawnpatrol.flac"}) {
      const std::string tags =
          shell("metaflac --export-tags-to=- " + (dir / "out" / name).string());
      // Brought to about -20 LUFS, the gain to -18 is about +2 dB.
      EXPECT_NEAR(std::stod(tagOf(tags, "REPLAYGAIN_TRACK_GAIN")), 2.0, 0.5) << tags;
    }
  struct Refusal {
    std::string args, message;
  };
  for (const Refusal &r : std::vector<Refusal>{
           {"--replaygain -o x.wav " + a, "FLAC and Ogg"},
           {"--normalize -16 -v 50 -o x.wav " + a, "leave out -v"},
           {"--normalize -16 " + a, "file render"},
           {"--normalize -3 -o x.wav " + a, "from -70 to -5"},
           {"--normalize 16 -o x.wav " + a, "from -70 to -5"},
           {"--normalize -1e1 -o x.wav " + a, "from -70 to -5"},
           {"--loop-file -t 10 -o x.wav " + a, "leave out"},
           {"--loop-file -o - " + a, "not raw PCM"},
           {"--loop-file -o x.mp3 " + a, "not MP3 or Opus"},
           {"--loop-file -o x.opus " + a, "not MP3 or Opus"},
           {"--replaygain -o x.mp3 " + a, "FLAC and Ogg"},
           {"--samples s -o x.wav " + a, "--samples"},
           {"--samples s " + a + " " + b, "one module"},
       }) {
    SCOPED_TRACE(r.args);
    const std::string out = run(r.args, &status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
    for (const char *name : {"x.wav", "x.mp3", "x.opus"})
      EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
}

TEST_F(Musician, LoopFilesLoopSeamlesslyByTheirTags) {
  // Songs that loop exactly, with loops of several lengths.
  std::vector<std::pair<std::string, kit::ModuleDesc>> candidates = fuzz::corpusModules();
  for (const auto &[speed, rows] : {std::pair{1, 32}, {2, 24}, {3, 20}})
    candidates.emplace_back("looping" + std::to_string(speed),
                            kit::loopingSong(uint8_t(speed), uint32_t(rows)));
  // The loop is found and written at the file's rate; its frames are frames
  // of that rate. The looping songs' notes bring the voices' fractions back
  // at 22050, 44100 and 88200 Hz (the steps' fractions are halves and
  // quarters there).
  const struct {
    uint32_t rate;
    const char *bits;
    size_t lengthsAtLeast;
  } cases[] = {{44100, "16", 3}, {22050, "24", 3}, {88200, "16", 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string rate = " -r " + std::to_string(c.rate) + " --bits " + c.bits + " ";
    std::vector<uint64_t> lengths;
    for (const auto &[name, desc] : candidates) {
      Player player;
      ASSERT_TRUE(player.setSampleRate(c.rate));
      const std::vector<uint8_t> bytes = kit::build(desc);
      if (!player.load(bytes.data(), bytes.size()))
        continue;
      const SongLoop loop = player.loop();
      if (!loop.exact || loop.introFrames + loop.loopFrames > 20 * uint64_t(c.rate))
        continue;
      SCOPED_TRACE(name);
      const fs::path path = dir / (name + ".fc");
      writeBytes(path, bytes);
      const std::string module = path.string();
      lengths.push_back(loop.loopFrames);
      int status = -1;
      const std::string said = run("-q -f --loop-file" + rate + "-o loop.wav " + module, &status);
      ASSERT_EQ(status, 0) << said;
      const kit::WavFile wav = kit::readWavFile((dir / "loop.wav").string());
      ASSERT_TRUE(wav.valid) << wav.error;
      EXPECT_EQ(wav.rate, c.rate);
      ASSERT_TRUE(wav.hasSmpl);
      ASSERT_EQ(wav.loops.size(), 1u);
      EXPECT_EQ(wav.loops[0].first, loop.introFrames);
      EXPECT_EQ(wav.loops[0].last, loop.introFrames + loop.loopFrames - 1);
      EXPECT_EQ(wav.loops[0].playCount, 0u);
      const std::vector<int16_t> file = kit::wavSamples16(wav);
      ASSERT_EQ(file.size(), 2 * (loop.introFrames + loop.loopFrames));
      // Looped by its tags, the file is the endless render, three loops on.
      const uint64_t frames = loop.introFrames + 3 * loop.loopFrames;
      const uint64_t length = wav.loops[0].last - wav.loops[0].first + 1;
      EXPECT_TRUE(playLooped(file, wav.loops[0].first, length, frames) ==
                  endlessRender(module, frames, c.rate));

      // FLAC: the same frames and the loop as comments; Ogg: the comments.
      run("-q -f --loop-file" + rate + "-o loop.flac " + module, &status);
      ASSERT_EQ(status, 0);
      run("-q -f --loop-file -r " + std::to_string(c.rate) + " -o loop.ogg " + module, &status);
      ASSERT_EQ(status, 0);
      SF_INFO info;
      EXPECT_TRUE(decode(dir / "loop.flac", info) == file);
      EXPECT_EQ(info.samplerate, int(c.rate));
      if (haveTool("metaflac") && haveTool("vorbiscomment")) {
        for (const std::string &tags :
             {shell("metaflac --export-tags-to=- " + (dir / "loop.flac").string()),
              shell("vorbiscomment -l " + (dir / "loop.ogg").string())}) {
          EXPECT_EQ(tagOf(tags, "LOOPSTART"), std::to_string(loop.introFrames)) << tags;
          EXPECT_EQ(tagOf(tags, "LOOPLENGTH"), std::to_string(loop.loopFrames)) << tags;
        }
      }
      decode(dir / "loop.ogg", info);
      EXPECT_EQ(uint64_t(info.frames), loop.introFrames + loop.loopFrames);
      EXPECT_EQ(info.samplerate, int(c.rate));
    }
    std::sort(lengths.begin(), lengths.end());
    EXPECT_GE(size_t(std::unique(lengths.begin(), lengths.end()) - lengths.begin()),
              c.lengthsAtLeast)
        << "loop lengths";
  }
}

TEST_F(Musician, InfoTellsTheLoopAndLoopFileWarnsOfAnInexactOne) {
  int status = -1;
  writeBytes(dir / "looping.fc", kit::build(kit::loopingSong(2, 16)));
  for (const std::string &module : {musicDir + "dawnpatrol.fc", (dir / "looping.fc").string()}) {
    SCOPED_TRACE(module);
    const std::string json = run("--json " + module, &status);
    ASSERT_EQ(status, 0);
    Player player;
    ASSERT_TRUE(player.load(module.c_str()));
    const SongLoop loop = player.loop();
    EXPECT_NE(json.find("\"loop\":{\"ends\":true,\"exact\":" +
                        std::string(loop.exact ? "true" : "false") +
                        ",\"introFrames\":" + std::to_string(loop.introFrames) +
                        ",\"loopFrames\":" + std::to_string(loop.loopFrames)),
              std::string::npos)
        << json;
    const std::string info = run("--info " + module);
    EXPECT_NE(info.find("Loop:                intro "), std::string::npos) << info;
    EXPECT_NE(info.find(loop.exact ? "exact\n" : "not exact"), std::string::npos) << info;
  }
  const std::string said = run("--loop-file -o d.wav " + musicDir + "dawnpatrol.fc", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(said.find("warning"), std::string::npos) << said;
}

TEST_F(Musician, SampleFilesHoldTheModulesBytesAndLoops) {
  // Every kind of sound: a looped sample, a one-shot, a pack with a looped
  // and a one-shot entry, FC14 waveforms; and an SMOD module's built-in set.
  kit::ModuleDesc fc;
  fc.variant = kit::Variant::fc14;
  fc.steps = {{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 3}};
  fc.patterns = {kit::Pattern(32)};
  fc.freqSeqs = {{0xE2, 0, 0, 0xE1}};
  fc.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
  fc.samples[0] = {kit::noise(400, 3), 100, 50};
  fc.samples[2] = {kit::sawWave(64), 0, 1};
  fc.samples[5].pack = {{kit::sineWave(128), 32, 16}, {kit::noise(60, 9), 0, 1}};
  fc.waveforms = {kit::squareWave(32), {}, kit::triangleWave(64)};
  kit::Layout layout;
  const std::vector<uint8_t> image = kit::build(fc, &layout);
  writeBytes(dir / "kinds.fc", image);
  int status = -1;
  const std::string said = run("--samples sounds kinds.fc", &status);
  ASSERT_EQ(status, 0) << said;

  struct Expected {
    std::string file;
    size_t offset, bytes;
    std::optional<std::pair<uint32_t, uint32_t>> loop;
  };
  const uint32_t pack = layout.sampleOffset[5] + 4 + 320;
  const std::vector<Expected> expected = {
      {"sound00.wav", layout.sampleOffset[0], 400, std::pair{100u, 199u}},
      {"sound02.wav", layout.sampleOffset[2], 64, std::nullopt},
      {"sound05-entry00.wav", pack, 128, std::pair{32u, 63u}},
      {"sound05-entry01.wav", pack + 128, 60, std::nullopt},
      {"sound10.wav", layout.waveOffset[0], 32, std::pair{0u, 31u}},
      {"sound12.wav", layout.waveOffset[2], 64, std::pair{0u, 63u}},
  };
  for (const Expected &e : expected) {
    SCOPED_TRACE(e.file);
    const kit::WavFile wav = kit::readWavFile((dir / "sounds" / e.file).string());
    ASSERT_TRUE(wav.valid) << wav.error;
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits, 8);
    EXPECT_EQ(wav.rate, 8287u);
    ASSERT_EQ(wav.data.size(), e.bytes);
    for (size_t i = 0; i < e.bytes; ++i)
      ASSERT_EQ(uint8_t(wav.data[i] ^ 0x80), image[e.offset + i]) << "byte " << i;
    ASSERT_EQ(wav.hasSmpl, e.loop.has_value());
    if (e.loop) {
      ASSERT_EQ(wav.loops.size(), 1u);
      EXPECT_EQ(wav.loops[0].first, e.loop->first);
      EXPECT_EQ(wav.loops[0].last, e.loop->second);
      EXPECT_EQ(wav.unityNote, 60u);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "sounds" / "sound05.wav")) << "a pack is written as its entries";
  EXPECT_FALSE(fs::exists(dir / "sounds" / "sound11.wav")) << "an empty waveform has no file";
  const std::vector<uint8_t> indexBytes = readBytes(dir / "sounds" / "index.txt");
  const std::string index(indexBytes.begin(), indexBytes.end());
  EXPECT_NE(index.find("sound05-entry01.wav  5  pack-entry  60  0  0"), std::string::npos) << index;
  // Files are kept unless -f.
  EXPECT_EQ((run("--samples sounds kinds.fc", &status), status), 1);
  EXPECT_EQ((run("-f --samples sounds kinds.fc", &status), status), 0);

  // An SMOD module: its samples, and the 47 built-in waveforms.
  run("--samples smod " + musicDir + "tidepool.smod", &status);
  ASSERT_EQ(status, 0);
  Player player;
  ASSERT_TRUE(player.load((musicDir + "tidepool.smod").c_str()));
  size_t waveforms = 0;
  for (const SoundData &sound : player.sounds()) {
    const kit::WavFile wav = kit::readWavFile((dir / "smod" / cli::soundFileName(sound)).string());
    ASSERT_TRUE(wav.valid) << sound.sound;
    std::vector<uint8_t> back(wav.data);
    for (uint8_t &b : back)
      b ^= 0x80;
    EXPECT_TRUE(std::equal(back.begin(), back.end(), sound.bytes.begin(), sound.bytes.end()));
    waveforms += sound.builtIn ? 1 : 0;
  }
  EXPECT_EQ(waveforms, 47u);
}

namespace {

// A sound file's samples as doubles in units of 16-bit samples (a 24-bit
// sample / 256, a float × 32768), with its rate and frame count.
std::vector<double> samplesOf(const fs::path &path, SF_INFO &info) {
  info = {};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr)
    return {};
  std::vector<double> out(size_t(info.frames) * size_t(info.channels));
  sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
  if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    std::vector<float> f(out.size());
    sf_readf_float(file, f.data(), info.frames);
    for (size_t i = 0; i < f.size(); ++i)
      out[i] = double(f[i]) * 32768.0;
  } else {
    std::vector<int32_t> v(out.size());
    sf_readf_int(file, v.data(), info.frames);
    for (size_t i = 0; i < v.size(); ++i)
      out[i] = double(v[i]) / 65536.0;
  }
  sf_close(file);
  return out;
}

} // namespace

TEST_F(Musician, StemFilesAddUpToTheMixInEveryModelRateAndSampleSize) {
  std::vector<std::string> modules = {musicDir + "dawnpatrol.fc", musicDir + "tidepool.smod"};
  for (const auto &[name, desc] : fuzz::corpusModules()) {
    const fs::path path = dir / (name + ".fc");
    writeBytes(path, kit::build(desc));
    modules.push_back(path.string());
  }
  // The file's samples, and how far the channels' sum may lie from the mix
  // (in 16-bit units) where it does not clip: 16-bit files exactly; 24-bit
  // files hold 16-bit samples × 256 in the exact model, and each channel
  // rounded to 24 bits otherwise; floats within float rounding.
  const struct {
    std::string args, extension;
    double tolerance;
  } cases[] = {
      {"", "wav", 0},
      {"--stereo 60 -v 70", "wav", 0},
      {"--model a500 --led -r 48000", "wav", 0},
      {"--model a1200 --stereo 30 -v 130", "flac", 0},
      {"-r 22050 --bits 24", "flac", 0},
      {"--model a500 -r 96000 --bits 24", "wav", 2.0 / 256},
      {"--model a1200 --bits 32f", "wav", 1e-5 * 32768},
      {"--bits 32f --stereo 50", "wav", 0},
      {"--fade 0:01", "wav", 0},
  };
  int status = -1;
  for (const std::string &module : modules) {
    for (const auto &c : cases) {
      SCOPED_TRACE(module + " " + c.args);
      const std::string said =
          run("-q -f -t 0:03 --stems " + c.args + " -o mix." + c.extension + " " + module, &status);
      ASSERT_EQ(status, 0) << said;
      SF_INFO info;
      const std::vector<double> mix = samplesOf(dir / ("mix." + c.extension), info);
      ASSERT_FALSE(mix.empty());
      std::vector<std::vector<double>> stems;
      for (int j = 1; j <= 4; ++j) {
        SF_INFO stemInfo;
        stems.push_back(
            samplesOf(dir / ("mix.ch" + std::to_string(j) + "." + c.extension), stemInfo));
        ASSERT_EQ(stemInfo.frames, info.frames);
        ASSERT_EQ(stemInfo.samplerate, info.samplerate);
        ASSERT_EQ(stemInfo.format, info.format);
      }
      double worst = 0;
      for (size_t i = 0; i < mix.size(); ++i) {
        if (std::fabs(mix[i]) >= 32767)
          continue;
        worst = std::max(worst,
                         std::fabs(stems[0][i] + stems[1][i] + stems[2][i] + stems[3][i] - mix[i]));
      }
      EXPECT_LE(worst, c.tolerance);
    }
  }
  // Ogg, MP3 and Opus: four files of the mix's length beside it.
  for (const std::string extension : {"ogg", "mp3", "opus"}) {
    const std::string said = run(
        "-q -f -t 0:02 -r 48000 --stems -o lossy." + extension + " " + modules.front(), &status);
    ASSERT_EQ(status, 0) << said;
    for (int j = 1; j <= 4; ++j)
      EXPECT_TRUE(fs::exists(dir / ("lossy.ch" + std::to_string(j) + "." + extension)))
          << extension << " channel " << j;
  }
}

TEST_F(Musician, StemsInABatchAndWhereTheyMakeNoSense) {
  int status = -1;
  const std::string a = musicDir + "tidepool.smod", b = musicDir + "dawnpatrol.fc";
  const std::string said =
      run("-q -t 0:02 --stems --format flac --bits 24 -o out/ " + a + " " + b, &status);
  ASSERT_EQ(status, 0) << said;
  for (const char *title : {"tidepool", "dawnpatrol"}) {
    SF_INFO info;
    const std::vector<double> mix = samplesOf(dir / "out" / (std::string(title) + ".flac"), info);
    ASSERT_EQ(info.frames, 2 * 44100);
    std::vector<double> sum(mix.size());
    for (int j = 1; j <= 4; ++j) {
      const std::vector<double> stem =
          samplesOf(dir / "out" / (std::string(title) + ".ch" + std::to_string(j) + ".flac"), info);
      ASSERT_EQ(stem.size(), mix.size());
      for (size_t i = 0; i < sum.size(); ++i)
        sum[i] += stem[i];
    }
    EXPECT_TRUE(sum == mix) << title;
  }
  // No file render, or one that cannot take channels: a usage error and no
  // file.
  for (const std::string &args :
       {"--stems " + a, "--stems -o - " + a, "--stems --dump -o x.txt " + a}) {
    SCOPED_TRACE(args);
    const std::string out = run(args, &status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("--stems"), std::string::npos) << out;
  }
  // A channel's file that exists is not overwritten without -f, and then
  // neither the mix nor any channel is written.
  writeBytes(dir / "song.ch3.wav", {1, 2, 3});
  const std::string out = run("-q -t 0:01 --stems -o song.wav " + a, &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("song.ch3.wav"), std::string::npos) << out;
  EXPECT_EQ(readBytes(dir / "song.ch3.wav"), (std::vector<uint8_t>{1, 2, 3}));
  for (const char *name : {"song.wav", "song.ch1.wav", "song.ch2.wav", "song.ch4.wav", "x.txt"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto &entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << entry.path() << " left behind";
}

TEST(StemPath, ChannelNumberGoesBeforeTheExtension) {
  const struct {
    std::string output, channel1;
  } cases[] = {
      {"song.wav", "song.ch1.wav"},         {"out/a.b/song.flac", "out/a.b/song.ch1.flac"},
      {"out/a.b/song", "out/a.b/song.ch1"}, {".hidden", ".hidden.ch1"},
      {"dir/.hidden", "dir/.hidden.ch1"},   {"x.y.ogg", "x.y.ch1.ogg"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cli::stemPath(c.output, 0), c.channel1) << c.output;
  EXPECT_EQ(cli::stemPath("song.wav", 3), "song.ch4.wav");
}
