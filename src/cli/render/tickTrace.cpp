// --trace: the engine's state after each tick, one JSON object a line.
#include "cli/render/tickTrace.h"

namespace fcreplay::cli {

TickTrace::~TickTrace() { abandon(); }

// Clearing lastTick_ and pending_ lets a reopened trace start afresh. An empty target uses
// descriptor 2. Every other target, "-" included, goes through file_.open.
std::string TickTrace::open(const std::string &target, const std::string &input, bool force) {
  lastTick_ = 0;
  pending_.clear();
  if (target.empty()) {
    file_.openStandard(2);
  } else if (std::string error = file_.open(target, input, force); !error.empty()) {
    return error;
  }
  open_ = true;
  return "";
}

// Every value is a number or a boolean, so the text needs no escaping.
std::string TickTrace::line(const Player &player) {
  const Position p = player.position();
  std::string text = "{\"tick\":" + std::to_string(p.ticks) +
                     ",\"step\":" + std::to_string(p.trackStep) +
                     ",\"row\":" + std::to_string(p.row) + ",\"speed\":" + std::to_string(p.speed) +
                     ",\"pass\":" + std::to_string(p.passes) + ",\"channels\":[";
  for (uint32_t j = 0; j < replayChannels; ++j) {
    const ChannelState c = player.channel(j);
    text += j == 0 ? "{" : ",{";
    text += "\"step\":" + std::to_string(c.trackStep) + ",\"row\":" + std::to_string(c.row) +
            ",\"note\":" + std::to_string(c.note) + ",\"period\":" + std::to_string(c.period) +
            ",\"volume\":" + std::to_string(c.volume) + ",\"sound\":" + std::to_string(c.sound) +
            ",\"instrument\":" + std::to_string(c.instrument) +
            ",\"freqSeq\":" + std::to_string(c.freqSeq) +
            ",\"freqPos\":" + std::to_string(c.freqSeqPos) +
            ",\"volSeq\":" + std::to_string(c.volSeq) +
            ",\"volPos\":" + std::to_string(c.volSeqPos) +
            ",\"muted\":" + (c.muted ? "true" : "false") + "}";
  }
  return text + "]}";
}

std::string TickTrace::record(const Player &player) {
  if (!open_)
    return "";
  const uint32_t ticks = player.position().ticks;
  // No line is added when the player ran no tick since the last call. Because lastTick_ starts at
  // 0, a player still at tick 0 is not recorded either.
  if (ticks == lastTick_)
    return "";
  lastTick_ = ticks;
  pending_ += line(player);
  pending_ += '\n';
  // Lines are collected and written in one call once they reach 64 KiB. The buffer is cleared even
  // when that write fails.
  if (pending_.size() < 65536)
    return "";
  const std::string error = file_.write(pending_.data(), pending_.size());
  pending_.clear();
  return error;
}

std::string TickTrace::finish() {
  if (!open_)
    return "";
  // Clearing open_ first makes a second finish return "".
  open_ = false;
  std::string error = file_.write(pending_.data(), pending_.size());
  pending_.clear();
  // A failed final write abandons the file, so no partial trace is kept.
  if (!error.empty()) {
    file_.abandon();
    return error;
  }
  return file_.finish();
}

void TickTrace::abandon() {
  open_ = false;
  pending_.clear();
  file_.abandon();
}

} // namespace fcreplay::cli
