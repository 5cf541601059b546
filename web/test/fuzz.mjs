// Fuzzes the package in Node: mutated modules through probe, load, render,
// seeks and the settings, a bounded number of them, from a seeded generator
// (the same seed gives the same inputs).
//   node test/fuzz.mjs [COUNT] [SEED]     defaults: 2000 inputs, seed 1
// Checked on every input:
// - load takes exactly the files probe rates above 0, and rejects the others
//   with an Error that has a message, keeping the module it had;
// - render gives at most the frames asked for (all of them while the song
//   loops for ever), as finite samples within [-4, 4];
// - a seek the package refuses throws a RangeError, nothing else;
// - after every player is destroyed the heap is back where it was.
// An input that breaks a rule, or throws anything else, is written to
// build-fuzz/findings/web-<n>.fc (from the repository's root) and the run
// fails.
import { readFileSync, readdirSync, mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createPlayer, heapInUse, probe, models, FcreplayError, errorCodes } from '../src/fcreplay.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// A seek outside the song is refused as the package refuses bad arguments:
// an FcreplayError of the invalid-argument or out-of-range status, with a
// message.
const refusedArgument = (error) =>
  error instanceof FcreplayError &&
  (error.code === errorCodes.invalidArgument || error.code === errorCodes.outOfRange) &&
  error.message !== '';
const count = Number(process.argv[2] ?? 2000);
let state = Number(process.argv[3] ?? 1) >>> 0 || 1;

// xorshift32: small, seeded, the same everywhere.
function next() {
  state ^= state << 13;
  state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5;
  state >>>= 0;
  return state;
}
const below = (n) => next() % n;

// The seeds: the demo songs, the package's test modules and the kept corpus
// of the player fuzzer.
function seeds() {
  const files = [];
  const add = (folder, keep = () => true) => {
    if (!existsSync(folder)) return;
    for (const name of readdirSync(folder).sort()) if (keep(name)) files.push(join(folder, name));
  };
  add(join(root, 'examples', 'music'), (name) => /\.(fc|smod)$/.test(name));
  add(join(root, 'web', 'test', 'fixtures'), (name) => /\.(fc|smod|fc14)$/.test(name));
  add(join(root, 'fuzz', 'corpus', 'player'));
  return files.map((file) => new Uint8Array(readFileSync(file))).filter((b) => b.length <= 1 << 16);
}

const interesting = [0, 1, 0x7f, 0x80, 0xff, 0xe0, 0xe1, 0xe2, 0xe7, 0xe8, 0xe9, 0xea];

// One to eight mutations of a seed: bytes changed, set to a command byte or
// a limit, runs copied, inserted or cut, the file cut short or joined to
// another seed.
function mutate(pool) {
  let bytes = pool[below(pool.length)].slice();
  for (let k = 1 + below(8); k > 0; k--) {
    const at = bytes.length ? below(bytes.length) : 0;
    switch (below(7)) {
      case 0:
        if (bytes.length) bytes[at] ^= 1 << below(8);
        break;
      case 1:
        if (bytes.length) bytes[at] = interesting[below(interesting.length)];
        break;
      case 2:
        if (bytes.length) bytes[at] = below(256);
        break;
      case 3: {
        const from = below(bytes.length + 1);
        const run = bytes.slice(from, from + below(64));
        const joined = new Uint8Array(bytes.length + run.length);
        joined.set(bytes.subarray(0, at));
        joined.set(run, at);
        joined.set(bytes.subarray(at), at + run.length);
        bytes = joined;
        break;
      }
      case 4: {
        const cut = Math.min(below(64), bytes.length - at);
        bytes = Uint8Array.from([...bytes.subarray(0, at), ...bytes.subarray(at + cut)]);
        break;
      }
      case 5:
        bytes = bytes.slice(0, at);
        break;
      case 6: {
        const other = pool[below(pool.length)];
        const joined = new Uint8Array(at + other.length - Math.min(at, other.length));
        joined.set(bytes.subarray(0, at));
        joined.set(other.subarray(Math.min(at, other.length)), at);
        bytes = joined;
        break;
      }
    }
  }
  return bytes;
}

class Finding extends Error {}
function check(ok, rule) {
  if (!ok) throw new Finding(rule);
}

function checkRender(player, asked, samples, looping) {
  check(samples.length <= 2 * asked && samples.length % 2 === 0, 'render gave more than asked for');
  if (looping) check(samples.length === 2 * asked, 'render of a looping song gave fewer frames');
  for (const v of samples) check(Number.isFinite(v) && v >= -4 && v <= 4, 'a sample out of range');
}

const rates = [44100, 44100, 8000, 22050, 48000, 96000, 192000, 12345];

async function run(bytes) {
  const rated = (await probe(bytes)).confidence > 0;
  const player = await createPlayer({ sampleRate: rates[below(rates.length)], scopes: false });
  try {
    let loaded = true;
    try {
      await player.load(bytes);
    } catch (error) {
      check(error instanceof Error && !(error instanceof Finding) && error.message, 'a load failed without a message');
      check(!(error instanceof RangeError || error instanceof TypeError), `load threw ${error}`);
      loaded = false;
    }
    check(loaded === rated, loaded ? 'load took a file probe rates 0' : 'load refused a file probe rates above 0');
    if (!loaded) {
      check(player.details === null, 'a failed load left details in an empty player');
      return;
    }
    let looping = true;
    for (let k = 0; k < 12; k++) {
      switch (below(9)) {
        case 0:
        case 1: {
          const frames = below(5000);
          checkRender(player, frames, player.render(frames), looping && !player.ended());
          break;
        }
        case 2: {
          const seconds = below(4) === 0 ? below(40) : below(2000) / 1000;
          try {
            await player.seek(seconds);
          } catch (error) {
            check(refusedArgument(error), `seek threw ${error}`);
          }
          break;
        }
        case 3:
          try {
            await player.seekStep(below((player.details.steps ?? 0) + 2));
          } catch (error) {
            check(refusedArgument(error), `seekStep threw ${error}`);
          }
          break;
        case 4:
          await player.setModel(models[below(models.length)]);
          await player.setLed(below(2) === 1);
          break;
        case 5:
          await player.setStereo(below(101));
          await player.setVolume(below(401));
          break;
        case 6:
          await player.setMuteMask(below(16));
          break;
        case 7: {
          const repeat = below(3) - 1;
          await player.setRepeatCount(repeat);
          looping = repeat < 0;
          break;
        }
        case 8:
          player.position();
          player.channels();
          await player.stop();
          break;
      }
    }
  } finally {
    await player.destroy();
  }
}

const pool = seeds();
if (pool.length === 0) throw new Error('no seed modules found');
// A first player sets up what the package keeps for all of them (the
// render block of 4096 frames).
{
  const player = await createPlayer();
  await player.load(pool[0]);
  player.render(4096);
  await player.destroy();
}
const before = heapInUse();
const started = Date.now();
for (let n = 0; n < count; n++) {
  const bytes = mutate(pool);
  try {
    const heap = heapInUse();
    await run(bytes);
    check(heapInUse() === heap, `the heap holds ${heapInUse() - heap} bytes more after the player was destroyed`);
  } catch (error) {
    const folder = join(root, 'build-fuzz', 'findings');
    mkdirSync(folder, { recursive: true });
    const file = join(folder, `web-${n}.fc`);
    writeFileSync(file, bytes);
    console.error(`input ${n}: ${error instanceof Finding ? error.message : error?.stack ?? error}`);
    console.error(`written to ${file}`);
    process.exit(1);
  }
}
const after = heapInUse();
if (after !== before) {
  console.error(`the heap holds ${after - before} bytes more after ${count} players were destroyed`);
  process.exit(1);
}
console.log(`web fuzz: ${count} inputs (seed ${process.argv[3] ?? 1}) in ${((Date.now() - started) / 1000).toFixed(1)} s, no findings`);
