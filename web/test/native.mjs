// The reference: the native program's render of a module, as int16 samples.
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { readdirSync } from 'node:fs';

export const root = fileURLToPath(new URL('../../', import.meta.url));
export const program = process.env.FCREPLAY_PROGRAM ?? `${root}build/fcreplay`;
export const music = `${root}examples/music/`;
export const demoSongs = ['dawnpatrol.fc', 'tidepool.smod'].map((name) => music + name);
const fixtureDir = fileURLToPath(new URL('./fixtures/', import.meta.url));
// Modules made with the test kit's builder that between them use every
// pattern, sequence and sample command.
export const fixtures = readdirSync(fixtureDir).filter((n) => /\.(fc|smod)$/.test(n)).sort()
  .map((n) => fixtureDir + n);

// Raw 16-bit stereo of the first `seconds` seconds of `path`.
export function nativeRender(path, seconds, args = []) {
  const out = execFileSync(program, ['-q', ...args, '-o', '-', '-t', String(seconds), path], {
    maxBuffer: 1 << 28,
  });
  return new Int16Array(out.buffer, out.byteOffset, out.byteLength >> 1);
}

// The first index where `floats` (scaled by 32768) and `pcm` differ, or -1.
// The first sample where Math.round(float × 32768) and the native int16
// differ by more than `tolerance`: 0 for the exact model, whose floats are the
// int16 samples / 32768; 1 for the band-limited models, whose floats are the
// filters' output before the native program rounds it.
export function firstDifference(floats, pcm, tolerance = 0) {
  const n = Math.max(floats.length, pcm.length);
  for (let i = 0; i < n; ++i) {
    if (i >= floats.length || i >= pcm.length) return i;
    if (Math.abs(Math.round(floats[i] * 32768) - pcm[i]) > tolerance) return i;
  }
  return -1;
}

export function describeDifference(floats, pcm, at) {
  return `sample ${at} (frame ${at >> 1}): ${Math.round(floats[at] * 32768)} instead of ` +
    `${pcm[at]}; ${floats.length} vs ${pcm.length} samples`;
}

// Whether the native program renders at other rates (--rate).
export function nativeHasRates() {
  const help = spawnSync(program, ['--help'], { encoding: 'utf8' });
  return `${help.stdout}${help.stderr}`.includes('--rate');
}
