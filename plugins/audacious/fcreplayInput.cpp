// The Audacious input plug-in: plays Future Composer modules (SMOD and FC14)
// through the fcreplay library. Modules are recognised by content with the
// library's probe; a song plays for a number of passes (one by default, so
// that the playlist moves on) and seeks to any time through the library's
// exact seek.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <libaudcore/audstrings.h>
#include <libaudcore/i18n.h>
#include <libaudcore/plugin.h>
#include <libaudcore/preferences.h>
#include <libaudcore/runtime.h>

#include <fcreplay/fcreplay.hpp>

namespace {

constexpr const char *configSection = "fcreplay";
// Song time after which a song without a pass end stops, as in the program.
constexpr uint32_t songCapSeconds = 3600;
constexpr int maxPasses = 100;
constexpr size_t framesPerBlock = 1024;
// The head of a file that the probe reads at most: the FC14 header (180
// bytes) and the longest track table it looks at (5042 steps of 13 bytes).
constexpr int64_t probeBytes = 180 + 13 * 5042;

const char *variantName(fcreplay::Variant variant) {
  return variant == fcreplay::Variant::smod ? "Future Composer (SMOD)" : "Future Composer (FC14)";
}

fcreplay::RenderModel configuredModel() {
  String name = aud_get_str(configSection, "model");
  if (!strcmp(name, "a500"))
    return fcreplay::RenderModel::a500;
  if (!strcmp(name, "a1200"))
    return fcreplay::RenderModel::a1200;
  return fcreplay::RenderModel::exact;
}

uint32_t configuredPasses() {
  return uint32_t(std::clamp(aud_get_int(configSection, "passes"), 1, maxPasses));
}

// Loads the whole file into `player`; false (with the reason logged) when it
// is no module. A truncated or damaged module loads and plays, with the
// missing bytes read as zero, and the damage is logged.
bool loadModule(const char *filename, VFSFile &file, fcreplay::Player &player) {
  if (file.fseek(0, VFS_SEEK_SET) != 0)
    return false;
  Index<char> bytes = file.read_all();
  fcreplay::Result result = player.load(bytes.begin(), size_t(bytes.len()));
  if (!result) {
    AUDERR("%s: %s\n", filename, result.message.c_str());
    return false;
  }
  for (const fcreplay::Damage &damage : player.damage())
    AUDWARN("%s: %s\n", filename, damage.text.c_str());
  return true;
}

// Frames that `passes` passes of the song last (the hour for an endless song).
uint64_t playFrames(const fcreplay::Player &player, uint32_t passes) {
  fcreplay::SongLength length = player.duration(passes, songCapSeconds);
  return length.ends ? length.frames : uint64_t(songCapSeconds) * fcreplay::sampleRate;
}

} // namespace

class FcreplayInput : public InputPlugin {
public:
  static const char about[];
  static const char *const defaults[];
  static const ComboItem models[];
  static const PreferencesWidget widgets[];
  static const PluginPreferences prefs;

  static constexpr PluginInfo info = {N_("Future Composer (fcreplay)"), "fcreplay", about, &prefs,
                                      0};

  FcreplayInput() : InputPlugin(info, InputInfo().with_exts(fcreplay::extensions())) {}

  bool init() override {
    aud_config_set_defaults(configSection, defaults);
    return true;
  }

  bool is_our_file(const char *filename, VFSFile &file) override {
    (void)filename;
    int64_t size = file.fsize();
    std::vector<char> head(size_t(size > 0 ? std::min<int64_t>(size, probeBytes) : probeBytes));
    int64_t got = file.fread(head.data(), 1, int64_t(head.size()));
    if (got <= 0)
      return false;
    return bool(fcreplay::probe(head.data(), size_t(got), size > 0 ? uint64_t(size) : 0));
  }

  bool read_tag(const char *filename, VFSFile &file, Tuple &tuple, Index<char> *image) override {
    (void)image;
    fcreplay::Player player;
    if (!loadModule(filename, file, player))
      return false;
    const fcreplay::ModuleDetails details = player.details();
    const uint64_t frames = playFrames(player, configuredPasses());
    tuple.set_int(Tuple::Length, int(frames * 1000 / fcreplay::sampleRate));
    tuple.set_format(variantName(details.variant), 2, int(fcreplay::sampleRate),
                     int(fcreplay::sampleRate * 2 * 16 / 1000));
    tuple.set_str(Tuple::Comment,
                  str_printf("%s, %u track steps, %u patterns",
                             details.variant == fcreplay::Variant::smod ? "SMOD" : "FC14",
                             unsigned(details.trackSteps), unsigned(details.patterns)));
    return true;
  }

  bool play(const char *filename, VFSFile &file) override {
    fcreplay::Player player;
    if (!loadModule(filename, file, player))
      return false;
    player.setRenderModel(configuredModel());
    player.setLedFilter(aud_get_bool(configSection, "led"));
    // The plug-in ends the song itself, at the end of the passes asked for.
    player.setRepeatCount(-1);
    const uint64_t end = playFrames(player, configuredPasses());

    set_stream_bitrate(int(fcreplay::sampleRate * 2 * 16));
    open_audio(FMT_S16_NE, int(fcreplay::sampleRate), 2);
    int16_t block[2 * framesPerBlock];
    uint64_t frame = 0;
    while (!check_stop()) {
      int seek = check_seek();
      if (seek >= 0) {
        frame = uint64_t(seek) * fcreplay::sampleRate / 1000;
        if (frame < end)
          player.seekFrame(frame);
      }
      if (frame >= end)
        break;
      size_t want = size_t(std::min<uint64_t>(framesPerBlock, end - frame));
      size_t got = player.render(block, want);
      if (got == 0)
        break;
      write_audio(block, int(got * 2 * sizeof(int16_t)));
      frame += got;
    }
    return true;
  }
};

const char FcreplayInput::about[] =
    N_("Plays Amiga Future Composer modules (SMOD and FC14) with the fcreplay library, which "
       "models the replay routine and the Amiga's sound hardware.");

const char *const FcreplayInput::defaults[] = {"passes", "1",     "model", "exact",
                                               "led",    "FALSE", nullptr};

const ComboItem FcreplayInput::models[] = {
    ComboItem(N_("Exact (the replay routine's own mix)"), "exact"),
    ComboItem(N_("Amiga 500"), "a500"),
    ComboItem(N_("Amiga 1200"), "a1200"),
};

const PreferencesWidget FcreplayInput::widgets[] = {
    WidgetSpin(N_("Passes of each song:"), WidgetInt(configSection, "passes"),
               {1, maxPasses, 1, nullptr}),
    WidgetCombo(N_("Render model:"), WidgetString(configSection, "model"), {{models}, nullptr}),
    WidgetCheck(N_("LED filter (Amiga 500 and 1200)"), WidgetBool(configSection, "led")),
};

const PluginPreferences FcreplayInput::prefs = {{widgets}, nullptr, nullptr, nullptr};

__attribute__((visibility("default"))) FcreplayInput aud_plugin_instance;
