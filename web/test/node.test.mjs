// The package in Node: render equals the native program's render, the
// details and errors of load, the settings and the heap after many players.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createPlayer, heapInUse, probe, version, supportsSampleRate } from '../src/node.js';
import { demoSongs, fixtures, nativeRender, firstDifference, describeDifference, root, nativeHasRates } from './native.mjs';

function sameAsNative(floats, pcm, what, tolerance = 0) {
  const at = firstDifference(floats, pcm, tolerance);
  assert.equal(at, -1, at < 0 ? '' : `${what}: ${describeDifference(floats, pcm, at)}`);
}

test('render of the demo songs and the builder modules equals the native render', async () => {
  for (const path of [...demoSongs, ...fixtures]) {
    const player = await createPlayer();
    await player.load(readFileSync(path));
    sameAsNative(player.render(20 * 44100), nativeRender(path, 20), path);
    player.destroy();
  }
});

test('at 48000 Hz render equals the native render at that rate', async (t) => {
  if (!nativeHasRates() || !(await supportsSampleRate(48000))) {
    t.skip('this build or the native program renders at 44100 Hz only');
    return;
  }
  for (const path of demoSongs) {
    const player = await createPlayer({ sampleRate: 48000 });
    const details = await player.load(readFileSync(path));
    assert.equal(details.durationFrames, Math.round(details.duration * 48000));
    sameAsNative(player.render(20 * 48000), nativeRender(path, 20, ['--rate', '48000']), path);
    player.destroy();
  }
});

test('settings reach the render as they reach the native program', async () => {
  const path = demoSongs[0];
  const cases = [
    { options: { model: 'a500' }, args: ['--model', 'a500'] },
    { options: { model: 'a1200', led: true }, args: ['--model', 'a1200', '--led'] },
    { options: { stereo: 30, volume: 150 }, args: ['--stereo', '30', '--volume', '150'] },
  ];
  for (const { options, args } of cases) {
    const player = await createPlayer(options);
    await player.load(readFileSync(path));
    sameAsNative(player.render(5 * 44100), nativeRender(path, 5, args), args.join(' '), options.model ? 1 : 0);
    player.destroy();
  }
});

test('load gives the details and the damage, and rejects what is not a module', async () => {
  const player = await createPlayer();
  const bytes = readFileSync(demoSongs[0]);
  const details = await player.load(bytes);
  assert.equal(details.variant, 'fc14');
  assert.ok(details.steps > 0);
  assert.ok(details.duration > 10 && details.durationFrames === Math.round(details.duration * 44100));
  assert.deepEqual(details.damage, []);

  await assert.rejects(player.load(new TextEncoder().encode('not a module at all, just text')),
    /module/i);
  // The player keeps the module it had.
  assert.equal(player.render(100).length, 200);

  const cut = await player.load(bytes.subarray(0, bytes.length - 100));
  assert.ok(cut.damage.length > 0, 'a truncated module reports damage');
  assert.match(cut.damage[0].text, /past the end/);
  await assert.rejects(player.load('text'), TypeError);
  player.destroy();
  assert.throws(() => player.render(10), /destroyed/);
});

test('probe tells modules from other files without loading them, as the native program does', async () => {
  const fc14 = readFileSync(demoSongs[0]);
  const smod = readFileSync(demoSongs[1]);
  const cases = [
    ['FC14 demo song', fc14, undefined, 'fc14', 100],
    ['SMOD demo song', smod, undefined, 'smod', 100],
    ['its first 4 bytes, the size unknown', fc14.subarray(0, 4), 0, 'fc14', 10],
    ['its first 2000 bytes, the size known', fc14.subarray(0, 2000), fc14.length, 'fc14', 100],
    ['a truncated module', smod.subarray(0, 2000), undefined, 'smod', 50],
    ['a bare "FC14" tag', new TextEncoder().encode('FC14'), undefined, 'fc14', 0],
    ['text', new TextEncoder().encode('this is not a module, only some text.'), undefined, 'none', 0],
    ['nothing', new Uint8Array(0), undefined, 'none', 0],
  ];
  for (const [what, bytes, size, variant, confidence] of cases) {
    const got = await probe(bytes, size);
    assert.equal(got.confidence, confidence, what);
    if (confidence > 0) assert.equal(got.variant, variant, what);
  }
  // What load takes: exactly the whole files rated above 0.
  const player = await createPlayer();
  for (const [what, bytes, size] of cases) {
    if (size !== undefined) continue;
    const rated = (await probe(bytes)).confidence > 0;
    const loaded = await player.load(bytes).then(() => true, () => false);
    assert.equal(loaded, rated, what);
  }
  player.destroy();
});

test('the repeat count ends the render; seek goes to song time', async () => {
  const player = await createPlayer({ repeatCount: 0 });
  const details = await player.load(readFileSync(fixtures[0]));
  const whole = player.render(details.durationFrames + 44100);
  assert.equal(whole.length, 2 * details.durationFrames);
  assert.ok(player.ended());
  await player.seek(1);
  const after = player.render(44100);
  assert.deepEqual(after, whole.subarray(2 * 44100, 4 * 44100));
  player.destroy();
});

test('a hundred players loaded and destroyed leave the heap where it was', async () => {
  const bytes = readFileSync(demoSongs[1]);
  const warm = await createPlayer();
  await warm.load(bytes);
  warm.render(4096);
  warm.destroy();
  const before = heapInUse();
  for (let k = 0; k < 100; ++k) {
    const player = await createPlayer();
    await player.load(bytes);
    player.render(1000);
    await player.seek(2);
    player.destroy();
  }
  assert.equal(heapInUse(), before);
});

test('the version is the project version', async () => {
  const cmake = readFileSync(`${root}CMakeLists.txt`, 'utf8');
  const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
  assert.equal(await version(), cmake.match(/project\(fcreplay VERSION ([0-9.]+)/)[1]);
  assert.equal(pkg.version, await version());
});
