/*
 * Turns text into pattern rows, builds volume fades, and packs each step's channel rows into a
 * module's shared patterns and track steps. The rest computes instrument sound data in integer
 * fixed point. rows parses one token per row and join concatenates bars; arrange then pads each
 * channel to 32 rows and either looks up a matching pattern or appends a new one. fixedSine is the
 * only trigonometry: harmonics sums it over overtones, and each drum advances a phase per sample
 * while 16.16 multipliers from decayFactor shrink its levels.
 */
#include "songKit.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace fcreplay::music {

std::vector<kit::Row> rows(const std::string &text, uint8_t inst,
                           const std::map<char, uint8_t> &letters) {
  std::vector<kit::Row> out;
  std::istringstream in(text);
  std::string token;
  // Tokens are split on any whitespace, so bars can span lines and runs of spaces.
  while (in >> token) {
    if (token == "|")
      continue;
    if (token == ".") {
      out.push_back({});
    } else if (token == "!") {
      out.push_back({0x49, 0});
    } else if (token[0] == '~') {
      out.push_back({0, uint8_t(std::stoi(token.substr(1)))});
    } else if (token.size() == 1 && letters.count(token[0])) {
      out.push_back({kit::note("C-2"), letters.at(token[0])});
    } else {
      // The first three characters name the note; inst stays in the info byte unless an @ suffix
      // replaces it.
      kit::Row row{kit::note(token.substr(0, 3)), inst};
      std::string rest = token.substr(3);
      // The ^ is stripped before the @ check, so C-2@3^ is accepted while C-2^@3 throws, because
      // its rest then starts with ^.
      if (!rest.empty() && rest.back() == '^') {
        row.info |= 0x80;
        rest.pop_back();
      }
      if (!rest.empty()) {
        if (rest[0] != '@')
          throw std::invalid_argument("bad row token: " + token);
        // Keeps the top two bits, so the portamento flag set by ^ survives, and puts the @ number
        // below them: C-2@3^ gives 0x80 | 3 = 0x83.
        row.info = uint8_t((row.info & 0xC0) | std::stoi(rest.substr(1)));
      }
      out.push_back(row);
    }
  }
  return out;
}

std::string shiftNote(const std::string &name, int semitones) {
  static const char *names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                  "F#", "G-", "G#", "A-", "A#", "B-"};
  // Note number n is named as step n % 12 in octave n / 12, so n = 27 becomes D#2; the 0 to 119
  // range keeps the octave a single digit.
  int n = kit::note(name) + semitones;
  if (n < 0 || n > 119)
    throw std::invalid_argument("note out of range: " + name);
  return std::string(names[n % 12]) + char('0' + n / 12);
}

std::vector<kit::Row> join(std::vector<kit::Row> a, const std::vector<kit::Row> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Example: from 42 with step 2 appends 42, 40, ..., 2, then 0 and 0xE1; a from of 0 or less
// appends only 0 and 0xE1.
std::vector<uint8_t> withFade(std::vector<uint8_t> head, int from, int step) {
  for (int v = from; v > 0; v -= step)
    head.push_back(uint8_t(v));
  head.push_back(0);
  head.push_back(0xE1);
  return head;
}

namespace {

// Flattens the rows into note and info byte pairs, so equal row lists give equal map keys.
std::vector<uint8_t> patternKey(const std::vector<kit::Row> &rows) {
  std::vector<uint8_t> key;
  for (const kit::Row &r : rows) {
    key.push_back(r.note);
    key.push_back(r.info);
  }
  return key;
}

} // namespace

void arrange(kit::ModuleDesc &module, const std::vector<StepRows> &steps) {
  // Seeding the lookup with the module's existing patterns lets the steps reuse them.
  std::map<std::vector<uint8_t>, uint8_t> known;
  for (const kit::Pattern &p : module.patterns)
    known.emplace(patternKey(p), uint8_t(known.size()));
  for (const StepRows &s : steps) {
    kit::TrackStep step;
    step.speed = s.speed;
    for (size_t c = 0; c < 4; ++c) {
      std::vector<kit::Row> r = s.channels[c];
      if (r.size() > 32)
        throw std::invalid_argument("a pattern holds at most 32 rows");
      // Channels are padded with empty rows before the key is built, so a 20-row channel matches a
      // stored pattern whose last 12 rows are empty.
      r.resize(32);
      std::vector<uint8_t> key = patternKey(r);
      auto it = known.find(key);
      if (it == known.end()) {
        // Pattern numbers are kept in a byte, so a 257th distinct pattern is refused.
        if (module.patterns.size() == 256)
          throw std::invalid_argument("more than 256 patterns");
        it = known.emplace(key, uint8_t(module.patterns.size())).first;
        module.patterns.push_back(r);
      }
      step.columns[c] = {it->second, s.transpose[c], s.soundTranspose[c]};
    }
    module.steps.push_back(step);
  }
}

int32_t fixedSine(uint32_t phase) {
  // Fold into the quarter turn [-pi/2, pi/2], then a Taylor polynomial to
  // the x^9 term in 2.30 fixed point.
  int64_t turn = int64_t(int32_t(phase)); // -2^31 .. 2^31-1 for -pi .. pi
  // Uses sin(pi - x) = sin x: a phase past a quarter turn is mirrored about it, so 3 * 2^29
  // becomes 2^29; the negative side mirrors about -pi/2.
  if (turn > (int64_t(1) << 30))
    turn = (int64_t(1) << 31) - turn;
  else if (turn < -(int64_t(1) << 30))
    turn = -(int64_t(1) << 31) - turn;
  const int64_t one = int64_t(1) << 30;
  const int64_t pi = 3373259426; // pi in 2.30
  int64_t x = turn * pi >> 31;   // radians in 2.30
  int64_t x2 = x * x >> 30;
  int64_t term = x, sum = x;
  for (int k = 1; k <= 4; ++k) {
    // Each pass turns the x^(2k-1) term into the x^(2k+1) term by multiplying by -x^2 and dividing
    // by (2k)(2k+1).
    term = -term * x2 >> 30;
    term /= (2 * k) * (2 * k + 1);
    sum += term;
  }
  // The truncated series can overshoot 1 near a quarter turn, so the sum is clamped before
  // scaling.
  if (sum > one)
    sum = one;
  if (sum < -one)
    sum = -one;
  // Rounds half away from zero; a quarter turn gives 32767.
  return int32_t((sum * 32767 + (sum >= 0 ? one / 2 : -one / 2)) / one);
}

namespace {

int8_t clip(int64_t v) { return int8_t(std::clamp<int64_t>(v, -127, 127)); }

// Rounded a * b / c for non-negative c.
int64_t mulDiv(int64_t a, int64_t b, int64_t c) {
  int64_t p = a * b;
  // Rounds half away from zero; c must not be zero.
  return (p >= 0 ? p + c / 2 : p - c / 2) / c;
}

// Per-sample factor in 16.16 that makes a level fall to 1/e in `millis`
// milliseconds at `rate` samples per second: 1 - 1/(rate * millis / 1000).
int64_t decayFactor(uint32_t rate, uint32_t millis) {
  // Example: rate 16485 and 35 ms give 65536000 / 576975, which rounds to 114, so the factor is
  // 65422.
  return 65536 - mulDiv(65536, 1000, int64_t(rate) * millis);
}

} // namespace

std::vector<int8_t> harmonics(size_t bytes, const std::vector<int> &weight, int peak) {
  std::vector<int64_t> v(bytes, 0);
  // Starting at 1 keeps the divisor nonzero when every sum is 0.
  int64_t top = 1;
  for (size_t i = 0; i < bytes; ++i) {
    for (size_t h = 0; h < weight.size(); ++h) {
      // Harmonic h + 1 makes h + 1 full turns across the buffer, so the waveform's end meets its
      // start.
      uint32_t phase = uint32_t((uint64_t(h + 1) * i << 32) / bytes);
      v[i] += int64_t(weight[h]) * fixedSine(phase);
    }
    top = std::max(top, v[i] < 0 ? -v[i] : v[i]);
  }
  std::vector<int8_t> w(bytes);
  for (size_t i = 0; i < bytes; ++i)
    w[i] = clip(mulDiv(v[i], peak, top));
  return w;
}

uint32_t playbackRate(int index) {
  static const uint32_t periods[48] = {
      1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906, 856, 808, 762, 720,
      678,  640,  604,  570,  538,  508,  480,  453,  428,  404,  381, 360, 339, 320, 302, 285,
      269,  254,  240,  226,  214,  202,  190,  180,  170,  160,  151, 143, 135, 127, 120, 113};
  // Example: index 36 has period 214, giving 3528000 / 214 = 16485. index must be 0 to 47 to stay
  // inside the table.
  return 80 * 44100 / periods[index];
}

std::vector<int8_t> kickDrum(uint32_t rate) {
  // A sine whose pitch falls from 150 Hz towards 45 Hz, with a short click at
  // the start and an exponential decay. Levels are 16.16 fixed point.
  size_t n = size_t(rate) * 320 / 1000 & ~size_t(1);
  std::vector<int8_t> out(n, 0);
  const int64_t sweepFall = decayFactor(rate, 35), ampFall = decayFactor(rate, 110);
  const size_t clickLength = size_t(rate) * 4 / 1000;
  int64_t sweep = int64_t(105) << 16, amp = int64_t(1) << 16;
  uint32_t phase = 0;
  // Starting at 2 leaves the first two bytes zero.
  for (size_t i = 2; i < n; ++i) {
    int64_t freq = (int64_t(45) << 16) + sweep; // Hz in 16.16
    // freq is Hz in 16.16, so shifting by 16 more bits and dividing by rate gives the step per
    // sample in 2^-32 turns.
    phase += uint32_t((freq << 16) / rate);
    // The sweep decays toward 0, so the pitch settles toward 45 Hz.
    sweep = sweep * sweepFall >> 16;
    amp = amp * ampFall >> 16;
    int64_t v = amp * fixedSine(phase) >> 16; // -32767 .. 32767
    // The click adds a linear ramp that falls from 13107 toward 0 over the first 4 ms.
    if (i < clickLength)
      v += int64_t(13107) * int64_t(clickLength - i) / int64_t(clickLength);
    out[i] = clip(v * 127 / 32767);
  }
  return out;
}

std::vector<int8_t> snareDrum(uint32_t rate, uint32_t seed) {
  // A 190 Hz body that dies quickly under a longer burst of gently
  // low-passed noise.
  size_t n = size_t(rate) * 240 / 1000 & ~size_t(1);
  std::vector<int8_t> noise = kit::noise(n, seed);
  std::vector<int8_t> out(n, 0);
  const int64_t bodyFall = decayFactor(rate, 30), hissFall = decayFactor(rate, 60);
  int64_t body = int64_t(1) << 16, hiss = int64_t(1) << 16, lp = 0;
  uint32_t phase = 0;
  // The body's phase step is 190 Hz in 2^-32 turns per sample.
  const uint32_t step = uint32_t((uint64_t(190) << 32) / rate);
  for (size_t i = 2; i < n; ++i) {
    phase += step;
    body = body * bodyFall >> 16;
    hiss = hiss * hissFall >> 16;
    // One-pole low-pass filter: lp moves 9/16 of the way toward each scaled noise value.
    lp += (int64_t(noise[i]) * 256 - lp) * 9 / 16; // noise in -32768 .. 32512
    int64_t v = (body * fixedSine(phase) >> 16) * 55 / 100 + (hiss * lp >> 16) * 90 / 100;
    out[i] = clip(v * 127 / 32767);
  }
  return out;
}

std::vector<int8_t> hiHat(uint32_t rate, uint32_t millis, uint32_t seed) {
  // High-passed noise (half the difference of neighbouring values) with a
  // decay to 1/e in a fifth of the length.
  size_t n = size_t(rate) * millis / 1000 & ~size_t(1);
  // One extra noise value lets the difference at i = n - 1 read noise[n].
  std::vector<int8_t> noise = kit::noise(n + 1, seed);
  std::vector<int8_t> out(n, 0);
  const int64_t fall = decayFactor(rate, millis / 5);
  int64_t amp = int64_t(1) << 16;
  for (size_t i = 2; i < n; ++i) {
    amp = amp * fall >> 16;
    int64_t hp = (int64_t(noise[i + 1]) - noise[i]) / 2;
    out[i] = clip(amp * hp >> 16);
  }
  return out;
}

} // namespace fcreplay::music
