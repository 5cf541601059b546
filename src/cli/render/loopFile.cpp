// The loop of --loop-file and --info.
#include "cli/render/loopFile.h"

#include <cinttypes>
#include <cstdio>

#include "cli/common/session.h"

namespace fcreplay::cli {

namespace {

// Picks the singular only for exactly one, so passes(1) is "1 pass" while passes(0) and passes(2)
// read "0 passes" and "2 passes".
std::string passes(uint32_t n) { return std::to_string(n) + (n == 1 ? " pass" : " passes"); }

} // namespace

std::string loopFileSettings(const Player &player, const Options &options, LoopFileSettings &out) {
  const SongLoop loop = player.loop();
  // Without an ending loop nothing can be written; the minutes come from integer division, so any
  // leftover seconds of the search are dropped from the message.
  if (!loop.ends)
    return "no loop to write: fewer than two passes of the song end within " +
           std::to_string(loopSearchSeconds / 60) + " minutes";
  // The render's length is the intro followed by exactly one loop.
  out.frames = loop.introFrames + loop.loopFrames;
  out.comments = {{"LOOPSTART", std::to_string(loop.introFrames)},
                  {"LOOPLENGTH", std::to_string(loop.loopFrames)}};
  // The WAV loop's end is inclusive, hence the minus one: an intro of 1000 frames and a loop of
  // 500 give a loop from frame 1000 to frame 1499.
  out.wavLoop = WavLoop{loop.introFrames, loop.introFrames + loop.loopFrames - 1, 60};
  // Only one note is kept: the warning about an inexact loop wins over the one about the render
  // model's filters.
  if (!loop.exact)
    out.note = "the song's state does not repeat within " + passes(loopSearchPasses) +
               "; the file loops on the second pass, which may not join seamlessly";
  else if (options.model != RenderModel::exact)
    out.note = "the " + std::string(renderModelName(options.model)) +
               " model's filters carry over the loop's join: it is seamless up to their memory";
  return "";
}

std::string loopLine(const SongLoop &loop, uint32_t rate) {
  if (!loop.ends)
    return "unknown (fewer than two passes end within the search)";
  char text[256];
  std::snprintf(
      text, sizeof text, "intro %s (%" PRIu64 " frames, %s), loop %s (%" PRIu64 " frames, %s), %s",
      clockText(loop.introFrames, true, rate).c_str(), loop.introFrames,
      passes(loop.introPasses).c_str(), clockText(loop.loopFrames, true, rate).c_str(),
      loop.loopFrames, passes(loop.loopPasses).c_str(),
      loop.exact ? "exact"
                 : ("not exact: no repetition within " + passes(loopSearchPasses)).c_str());
  return text;
}

std::string loopJson(const SongLoop &loop) {
  std::string out = "{\"ends\":" + std::string(loop.ends ? "true" : "false") +
                    ",\"exact\":" + (loop.exact ? "true" : "false");
  // The frame and pass fields appear only when the loop ends; searchedPasses is written in every
  // case.
  if (loop.ends)
    out += ",\"introFrames\":" + std::to_string(loop.introFrames) +
           ",\"loopFrames\":" + std::to_string(loop.loopFrames) +
           ",\"introPasses\":" + std::to_string(loop.introPasses) +
           ",\"loopPasses\":" + std::to_string(loop.loopPasses);
  return out + ",\"searchedPasses\":" + std::to_string(loopSearchPasses) + "}";
}

} // namespace fcreplay::cli
