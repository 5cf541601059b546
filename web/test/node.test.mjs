// The package in Node: render equals the native program's render, the
// details and errors of load, the settings and the heap after many players.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createPlayer, heapInUse, probe, version, supportsSampleRate, FcreplayError, errorCodes } from '../src/node.js';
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

test('bad arguments reject with an FcreplayError that names the range, and the library keeps its message', async () => {
  const player = await createPlayer();
  await player.load(readFileSync(demoSongs[0]));
  const cases = [
    ['setVolume(1000)', () => player.setVolume(1000), /setVolume: 1000 is not a number from 0 to 400/],
    ['setVolume(-1)', () => player.setVolume(-1), /from 0 to 400/],
    ['setStereo(NaN)', () => player.setStereo(Number.NaN), /setStereo: NaN is not a number from 0 to 100/],
    ['setRepeatCount(1.5)', () => player.setRepeatCount(1.5), /setRepeatCount: 1.5 is not an integer from -1/],
    ['setRepeatCount(-2)', () => player.setRepeatCount(-2), /from -1 to/],
    ['setModel(a600)', () => player.setModel('a600'), /setModel: a600 is not one of exact, a500, a1200/],
    ['setMuteMask(16)', () => player.setMuteMask(16), /from 0 to 15/],
    ['mute(4)', () => player.mute(4), /mute: channel: 4 is not an integer from 0 to 3/],
    ['solo(-1)', () => player.solo(-1), /from 0 to 3/],
    ['seek(-5)', () => player.seek(-5), /seek: -5 is not a number from 0 to 86400/],
    ['seek(NaN)', () => player.seek(Number.NaN), /seek: NaN/],
    ['seekStep(steps)', () => player.seekStep(player.details.steps), new RegExp(`seekStep: ${player.details.steps} is not an integer from 0 to ${player.details.steps - 1}`)],
    ['render(-1)', async () => player.render(-1), /render: frames: -1 is not an integer/],
    ['renderToBuffer(NaN)', async () => player.renderToBuffer(Number.NaN), /renderToBuffer: seconds: NaN/],
    ['createPlayer({ volume: 500 })', () => createPlayer({ volume: 500 }), /setVolume: 500 is not a number from 0 to 400/],
    ['createPlayer({ sampleRate: 1000 })', () => createPlayer({ sampleRate: 1000 }), /cannot render at 1000 Hz \(8000-192000\)/],
  ];
  for (const [what, call, message] of cases) {
    await assert.rejects(call, (error) => {
      assert.ok(error instanceof FcreplayError, `${what}: ${error}`);
      assert.equal(error.code, errorCodes.invalidArgument, what);
      assert.match(error.message, message, what);
      return true;
    });
  }
  // Nothing was taken: the render is still the native one from the start.
  sameAsNative(player.render(2 * 44100), nativeRender(demoSongs[0], 2), 'after the refusals');

  // What only the library knows comes with its message and code.
  await assert.rejects(player.seek(1e9), (error) => {
    assert.ok(error instanceof FcreplayError);
    assert.equal(error.code, errorCodes.outOfRange);
    assert.equal(error.message, 'seek: song time 1000000000 s is beyond the 24 hours a seek reaches (a seek takes 0 to 86400 s)');
    return true;
  });
  await assert.rejects(player.load(new TextEncoder().encode('plain text')), (error) => {
    assert.ok(error instanceof FcreplayError);
    assert.equal(error.code, errorCodes.notModule);
    assert.equal(error.status, 'not a Future Composer module');
    assert.match(error.message, /not a Future Composer module/);
    return true;
  });
  await player.destroy();
  await assert.rejects(player.seek(1), (error) => error instanceof FcreplayError && /destroyed/.test(error.message));
});

test('renderToBuffer in Node gives the sample rate and both channels', async () => {
  for (const rate of [44100, 48000]) {
    const player = await createPlayer({ sampleRate: rate });
    await player.load(readFileSync(demoSongs[1]));
    player.render(5000); // the buffer starts at the song's start all the same
    const buffer = player.renderToBuffer(2);
    assert.equal(buffer.sampleRate, rate);
    assert.equal(buffer.length, 2 * rate);
    assert.equal(buffer.channels.length, 2);
    const interleaved = new Float32Array(4 * rate);
    buffer.channels[0].forEach((s, i) => { interleaved[2 * i] = s; });
    buffer.channels[1].forEach((s, i) => { interleaved[2 * i + 1] = s; });
    sameAsNative(interleaved, nativeRender(demoSongs[1], 2, rate === 44100 ? [] : ['-r', String(rate)]), `renderToBuffer at ${rate}`);
    await player.destroy();
  }
});

test('stems add up to the mix, which is the render; loop points and sample data as the library tells them', async () => {
  const bytes = readFileSync(demoSongs[0]);
  const player = await createPlayer({ stereo: 60 });
  await player.load(bytes);
  const { mix, stems } = player.renderStems(3 * 44100);
  const plain = await createPlayer({ stereo: 60 });
  await plain.load(bytes);
  assert.deepEqual(mix, plain.render(3 * 44100));
  for (let i = 0; i < mix.length; ++i) {
    const sum = stems[0][i] + stems[1][i] + stems[2][i] + stems[3][i];
    if (Math.abs(sum - mix[i]) > 1e-6) assert.fail(`sample ${i}: stems add up to ${sum}, the mix is ${mix[i]}`);
  }
  assert.ok(stems.every((s) => s.some((x) => x !== 0)), 'every channel sounds');

  const loop = player.loop();
  assert.equal(loop.ends, true);
  assert.ok(loop.loopFrames > 0 && loop.loopSeconds === loop.loopFrames / 44100);
  // The exact model's frames repeat every loopFrames after the intro.
  if (loop.exact) {
    const probeLength = 4096;
    await plain.seek(loop.introSeconds + 1);
    const first = plain.render(probeLength);
    await plain.seek((loop.introFrames + loop.loopFrames) / 44100 + 1);
    assert.deepEqual(plain.render(probeLength), first);
  }

  const sounds = player.sounds();
  assert.ok(sounds.length > 0);
  for (const s of sounds) {
    assert.ok(s.bytes instanceof Int8Array);
    if (!s.builtIn) {
      // The bytes are the file's, where the library says they are.
      assert.deepEqual(new Uint8Array(s.bytes.buffer), new Uint8Array(bytes.subarray(s.offset, s.offset + s.bytes.length)));
    }
  }
  await player.destroy();
  await plain.destroy();
});

test('after the out-of-memory trap a failed load leaves nothing behind and the heap gauge stays unsigned', async () => {
  const song = readFileSync(demoSongs[0]);
  // A page whose player has filled the WebAssembly heap past 2 GiB up to its
  // 4 GiB: the blocks stand for memory other players hold.
  const player = await createPlayer();
  await player.load(song);
  const before = heapInUse();
  const api = player.core.api;
  const blocks = [];
  const sizeOf = new Map();
  for (let size = 64 << 20; size >= 4096; size >>= 2) {
    for (;;) {
      const block = api.web_alloc(size) >>> 0;
      if (!block) break;
      blocks.push(block);
      sizeOf.set(block, size);
    }
  }
  assert.ok(heapInUse() > 2 ** 31, `the gauge reads ${heapInUse()} bytes, above 2 GiB`);
  // Room for the file's copy, none for the player the library builds.
  let freed = 0;
  while (freed < song.length) {
    const block = blocks.pop();
    freed += sizeOf.get(block);
    api.web_free(block);
  }
  const second = await createPlayer();
  await assert.rejects(second.load(song), (error) => {
    assert.ok(error instanceof FcreplayError, String(error.stack));
    assert.equal(error.code, errorCodes.noMemory, error.message);
    assert.match(error.message, /out of memory/);
    return true;
  });
  // The player that was loaded still plays.
  assert.equal(player.render(4096).length, 8192);
  for (const block of blocks) api.web_free(block);
  await player.destroy();
  await second.destroy();
  // Everything destroyed: the instance the trap stopped is gone with all it
  // held, the failed load's copy of the file included; a new player starts
  // on a new instance and takes what the first one took.
  assert.equal(heapInUse(), 0);
  const fresh = await createPlayer();
  await fresh.load(song);
  assert.equal(heapInUse() - fresh.core.heapInUse(), 0);
  assert.ok(fresh.core !== player.core);
  assert.ok(heapInUse() <= before, `${heapInUse()} bytes in use, ${before} before`);
  sameAsNative(fresh.render(44100), nativeRender(demoSongs[0], 1), 'a player after the trap');
  await fresh.destroy();
});
