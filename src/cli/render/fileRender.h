// A render into files, as one pipeline that a single render and each module
// of a batch go through: the start and the length (source), the files opened
// (writer), the blocks rendered, faded and written (blocks), the files
// finished (commit). The single render of -o FILE and --info --trace sit on
// top of it here; the batch's bookkeeping sits in batch.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/common/options.h"
#include "cli/files/outputTarget.h"
#include "cli/files/writer.h"
#include "cli/render/loopFile.h"
#include "cli/render/stemFiles.h"
#include "cli/render/tickTrace.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

// What a render is to write, settled before any file is opened.
struct RenderPlan {
  uint64_t total = 0;       // frames to render
  bool endless = false;     // one pass asked for, and the song does not end in the cap
  LoopFileSettings looped;  // --loop-file: the intro and one loop, its tags
  Comments comments;        // the mix's own tags (ReplayGain)
  std::string loudnessNote; // what the loudness options did, for the user
};

// The files one render writes: the mix, with --stems the channels, with
// --trace the ticks.
struct RenderFiles {
  AudioWriter writer;
  StemFiles stems;
  TickTrace trace;
  bool traced = false;

  // Removes every file begun; nothing the user had is touched.
  void abandon();
};

// The source: -s checked, the start of -s or --seek reached, the muted
// channels and the stereo width set. "" or why not; `badStartStep` is set
// when -s names no step of the module.
std::string startRender(Player &player, const Options &options, bool &badStartStep);

// The length from the player's position (-t, -l, one pass, or the intro and
// one loop of --loop-file): "" or why there is nothing to render.
std::string planLength(const Player &player, const Options &options, RenderPlan &plan);

// The loudness options (--normalize, --replaygain) for the planned length:
// sets the player's volume and the plan's tags and note. "" or why not.
std::string planLoudness(Player &player, const Options &options, RenderPlan &plan);

// Opens the mix and, with --stems, the channel files for `output` (`target`
// checked before) with the plan's tags and loop. "" or why not; on a
// failure none is left.
std::string openRenderFiles(RenderFiles &files, const OutputTarget &target,
                            const std::string &output, const std::string &module,
                            const Options &options, RenderPlan &plan);

// How the caller watches the blocks: `stop` is asked before each block
// (true ends the render), `written` is told each block's frames.
struct BlockWatch {
  std::function<bool(uint64_t done)> stop;
  std::function<void(uint32_t count)> written;
};

enum class BlocksEnd { done, stopped, traceFailed, writeFailed };

struct BlocksOutcome {
  BlocksEnd end = BlocksEnd::done;
  std::string error; // for traceFailed and writeFailed
};

// Renders `total` frames in blocks of `blockFrames` (with a trace, one tick
// at a time), fades them and writes them to `files`. On any end but done
// every file is abandoned.
BlocksOutcome renderBlocks(Player &player, const Options &options, uint32_t blockFrames,
                           uint64_t total, RenderFiles &files, const BlockWatch &watch);

// The commit: the mix and the channel files finished. "" or why not.
std::string finishAudioFiles(RenderFiles &files, const Options &options);

// The files a render or a trace writes, checked against each other and the
// module before anything is read or written: "" or why they clash.
std::string filesClash(const std::string &path, const Options &options);

// -o FILE: the module at `path` loaded into the program's player and
// rendered to the file of -o (or standard output), its messages going to
// `messages`. Returns the exit status.
int renderFile(const std::string &path, const Options &options, FILE *messages);

// --info --trace: the ticks of one pass from the start of the module loaded
// in the program's player, rendered and thrown away. Returns the exit status.
int traceOnePass(const std::string &path, const Options &options);

} // namespace fcreplay::cli
