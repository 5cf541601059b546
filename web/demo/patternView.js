// The pattern view of the terminal player for the page: each channel's
// pattern rows around the one playing, read from the module's bytes (bytes
// past the end of the file read 0, as the replay reads them).
const trackStepSize = 13;
const patternSize = 64;
const smodTrackTable = 100;
const fc14TrackTable = 180;
const fc14PatternEnd = 0x49;
const names = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];

function cell(note, info, fc14) {
  let name;
  if (note === 0) name = '---';
  else if (fc14 && note === fc14PatternEnd) name = 'END';
  else name = names[(note & 0x7f) % 12] + Math.floor((note & 0x7f) / 12);
  const flag = info & 0x80 ? 'P' : info & 0x40 ? 'x' : ' ';
  return `${name.padEnd(4)}${String(info & 0x3f).padStart(2, '0')} ${flag}`;
}

// Lines of { playing, parts: [{ text, dim }] }: a heading with each
// channel's pattern and transpose, then 2 * around + 1 rows.
export function patternLines(bytes, steps, channels, around) {
  const at = (offset) => (offset < bytes.length ? bytes[offset] : 0);
  const be32 = (o) => ((at(o) << 24) | (at(o + 1) << 16) | (at(o + 2) << 8) | at(o + 3)) >>> 0;
  const fc14 = at(0) === 0x46;
  const trackTable = fc14 ? fc14TrackTable : smodTrackTable;
  const patterns = be32(8);
  const stepCount = Math.max(steps, 1);
  const width = 12;
  const heading = { playing: false, parts: [{ text: '    ', dim: false }] };
  channels.forEach((c, j) => {
    const column = trackTable + c.step * trackStepSize + 3 * j;
    const transpose = (at(column + 1) << 24) >> 24;
    const text = `|${j + 1}: pat ${at(column)} ${transpose >= 0 ? '+' : ''}${transpose}`;
    heading.parts.push({ text: text.padEnd(width + 5), dim: c.mute });
  });
  const lines = [heading];
  for (let offset = -around; offset <= around; ++offset) {
    const row0 = channels[0].row + offset;
    const line = { playing: offset === 0, parts: [{ text: String((row0 + 32) % 32).padStart(3) + ' ', dim: false }] };
    channels.forEach((c, j) => {
      let row = c.row + offset;
      let step = c.step;
      if (row >= 32) {
        row -= 32;
        step = step + 1 < stepCount ? step + 1 : 0;
      } else if (row < 0) {
        row += 32;
        step -= 1;
      }
      let text = '|';
      if (c.row >= 0 && step >= 0) {
        const pattern = patterns + at(trackTable + step * trackStepSize + 3 * j) * patternSize;
        text += ' ' + cell(at(pattern + 2 * row), at(pattern + 2 * row + 1), fc14);
      }
      line.parts.push({ text: text.padEnd(width + 5), dim: c.mute || (step !== c.step && offset !== 0) });
    });
    lines.push(line);
  }
  return lines;
}
