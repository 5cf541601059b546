// The package and the demo page in headless Chromium: the worklet's sound
// equals the native render, the page plays with its controls acting on the
// sound, bad files show an error, and players give back their memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { serve, launch } from './browser.mjs';
import { demoSongs, fixtures, nativeRender, firstDifference, describeDifference, root, nativeHasRates } from './native.mjs';

let server;
let browser;
before(async () => {
  server = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  server?.close();
});

// A page of the served folder that fails the test on any console error.
async function open(path) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url + path);
  return { page, errors };
}

const urlOf = (path) => (path.includes('/fixtures/') ? `test/fixtures/${basename(path)}` : `demo/music/${basename(path)}`);

// Renders `seconds` of the module at `url` through the worklet in an
// OfflineAudioContext; the samples come back as int16 (round(f × 32768)).
function renderOffline(page, url, seconds, rate, options = {}) {
  return page.evaluate(async ({ url, seconds, rate, options }) => {
    const bytes = new Uint8Array(await (await fetch('/' + url)).arrayBuffer());
    const context = new OfflineAudioContext(2, seconds * rate, rate);
    const player = await window.fcreplay.createPlayer({ context, scopes: false, ...options });
    await player.load(bytes);
    // The caller's context and no connect(): play() connects to its destination.
    await player.play();
    const buffer = await context.startRendering();
    await player.destroy();
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    const pcm = new Int16Array(2 * buffer.length);
    for (let i = 0; i < buffer.length; ++i) {
      pcm[2 * i] = Math.round(left[i] * 32768);
      pcm[2 * i + 1] = Math.round(right[i] * 32768);
    }
    let text = '';
    const raw = new Uint8Array(pcm.buffer);
    for (let i = 0; i < raw.length; i += 0x8000) text += String.fromCharCode(...raw.subarray(i, i + 0x8000));
    return btoa(text);
  }, { url, seconds, rate, options });
}

function pcmOf(base64) {
  const bytes = Buffer.from(base64, 'base64');
  return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.byteLength >> 1);
}

test('the worklet plays 20 s of the demo songs and the builder modules as the native program renders them', async () => {
  const { page, errors } = await open('test/offline.html');
  await page.waitForFunction(() => window.ready);
  for (const path of [...demoSongs, ...fixtures]) {
    const pcm = pcmOf(await renderOffline(page, urlOf(path), 20, 44100));
    const native = nativeRender(path, 20);
    // Compared as int16 on both sides: the worklet's floats are exact multiples of 1/32768.
    const at = firstDifference(Float32Array.from(pcm, (s) => s / 32768), native);
    assert.equal(at, -1, at < 0 ? '' : `${path}: ${describeDifference(Float32Array.from(pcm, (s) => s / 32768), native, at)}`);
  }
  const a500 = pcmOf(await renderOffline(page, urlOf(demoSongs[1]), 5, 44100, { model: 'a500', led: true }));
  const native = nativeRender(demoSongs[1], 5, ['--model', 'a500', '--led']);
  // The band-limited models' floats come before the native rounding: within 1.
  assert.equal(firstDifference(Float32Array.from(a500, (s) => s / 32768), native, 1), -1, 'a500 with LED');
  assert.deepEqual(errors, []);
  await page.close();
});

test('at 48000 Hz the worklet plays as the native program renders with --rate 48000', async (t) => {
  const { page, errors } = await open('test/offline.html');
  await page.waitForFunction(() => window.ready);
  if (!nativeHasRates() || !(await page.evaluate(() => window.fcreplay.supportsSampleRate(48000)))) {
    t.skip('this build or the native program renders at 44100 Hz only');
    await page.close();
    return;
  }
  for (const path of [...demoSongs, ...fixtures.slice(0, 4)]) {
    const pcm = pcmOf(await renderOffline(page, urlOf(path), 20, 48000));
    const native = nativeRender(path, 20, ['--rate', '48000']);
    const floats = Float32Array.from(pcm, (s) => s / 32768);
    const at = firstDifference(floats, native);
    assert.equal(at, -1, at < 0 ? '' : `${path}: ${describeDifference(floats, native, at)}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('renderToBuffer gives the song from its start as an AudioBuffer', async () => {
  const { page, errors } = await open('test/offline.html');
  await page.waitForFunction(() => window.ready);
  const result = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('/test/fixtures/fc14-vibrato.fc')).arrayBuffer());
    const player = await window.fcreplay.createPlayer({ model: 'a1200' });
    const details = await player.load(bytes);
    player.render(1000); // the player's own song moves on; the buffer starts at the start
    const seconds = player.renderToBuffer(3);
    const pass = player.renderToBuffer({ passes: 1 });
    await player.destroy();
    const pcm = [];
    for (let i = 0; i < seconds.length; ++i) {
      pcm.push(Math.round(seconds.getChannelData(0)[i] * 32768), Math.round(seconds.getChannelData(1)[i] * 32768));
    }
    return { pcm, passLength: pass.length, frames: details.durationFrames, rate: seconds.sampleRate };
  });
  const native = nativeRender(fixtures.find((p) => p.endsWith('fc14-vibrato.fc')), 3, ['--model', 'a1200']);
  // a1200's floats come before the native rounding: within 1.
  assert.equal(firstDifference(Float32Array.from(result.pcm, (s) => s / 32768), native, 1), -1);
  assert.equal(result.passLength, result.frames);
  assert.equal(result.rate, 44100);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a hundred load, play, stop and destroy cycles leave both heaps where they were', async () => {
  const { page, errors } = await open('test/offline.html');
  await page.waitForFunction(() => window.ready);
  const result = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('/demo/music/tidepool.smod')).arrayBuffer());
    const context = new AudioContext({ sampleRate: 44100 });
    const heaps = async () => {
      const probe = await window.fcreplay.createPlayer({ context });
      const worklet = await probe.workletHeapInUse();
      await probe.destroy();
      return { main: window.fcreplay.heapInUse(), worklet };
    };
    const cycle = async () => {
      const player = await window.fcreplay.createPlayer({ context });
      await player.load(bytes);
      await player.connect();
      await player.play();
      await new Promise((resolve) => setTimeout(resolve, 5));
      await player.stop();
      await player.destroy();
    };
    await cycle();
    const first = await heaps();
    for (let k = 0; k < 100; ++k) await cycle();
    const last = await heaps();
    await context.close();
    return { first, last };
  });
  assert.deepEqual(result.last, result.first);
  assert.ok(result.first.worklet > 0 && result.first.main > 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a short module with repeat count 0 plays in a running AudioContext and ends', async () => {
  const { page, errors } = await open('test/offline.html');
  await page.waitForFunction(() => window.ready);
  const result = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('/test/fixtures/fc14-portamento.fc')).arrayBuffer());
    const context = new AudioContext({ sampleRate: 44100 });
    const player = await window.fcreplay.createPlayer({ context, repeatCount: 0 });
    const details = await player.load(bytes);
    const positions = [];
    player.on('position', (p) => positions.push(p.seconds));
    const ended = new Promise((resolve) => player.on('ended', resolve));
    const started = performance.now();
    await player.connect();
    await player.play();
    const end = await Promise.race([ended, new Promise((r) => setTimeout(() => r(null), 10000))]);
    const elapsed = (performance.now() - started) / 1000;
    await player.destroy();
    await context.close();
    return { state: context.state, details, positions, end, elapsed };
  });
  assert.ok(result.end, 'ended fired');
  assert.equal(result.end.frames, result.details.durationFrames);
  assert.ok(result.elapsed > result.details.duration * 0.8, `played in real time (${result.elapsed} s)`);
  // Reports about 30 times a second, the position going forward.
  assert.ok(result.positions.length > 20 * result.details.duration);
  assert.ok(result.positions.length < 40 * result.details.duration);
  for (let k = 1; k < result.positions.length; ++k) assert.ok(result.positions[k] >= result.positions[k - 1]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a far seek in the a500 model plays on from exactly the target, as the native program does with --seek', async () => {
  const { page, errors } = await open('test/offline.html');
  await page.waitForFunction(() => window.ready);
  const result = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('/demo/music/dawnpatrol.fc')).arrayBuffer());
    // Room for the seek's silent quanta and the seconds after it.
    const context = new OfflineAudioContext(2, 120 * 44100, 44100);
    const player = await window.fcreplay.createPlayer({ context, model: 'a500' });
    await player.load(bytes);
    await player.play();
    const positions = [];
    player.on('position', (p) => positions.push(p));
    const seek = player.seek(3540);
    // The worklet takes messages in order: once it has answered this one it
    // has begun the seek (an offline context may not pass messages on while
    // it renders).
    await player.workletHeapInUse();
    const buffer = await context.startRendering();
    // The reply carries the context frame at which the target is heard; a
    // seek still on its way when the rendering has ended fails the test.
    let timer;
    const unfinished = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('the seek did not end within the rendering')), 30000);
    });
    await Promise.race([seek, unfinished]);
    clearTimeout(timer);
    const { contextFrame } = player.lastSeek;
    const heard = player.position();
    await player.destroy();
    const pcm = [];
    for (let i = contextFrame; i < contextFrame + 3 * 44100; ++i) {
      pcm.push(Math.round(buffer.getChannelData(0)[i] * 32768), Math.round(buffer.getChannelData(1)[i] * 32768));
    }
    const silentBefore = buffer.getChannelData(0).subarray(0, contextFrame).every((s) => s === 0);
    return { pcm, contextFrame, silentBefore, seekingSeen: positions.some((p) => p.seeking), heard: heard.seconds };
  });
  const native = nativeRender(demoSongs[0], 3, ['--model', 'a500', '--seek', '3540']);
  const floats = Float32Array.from(result.pcm, (s) => s / 32768);
  const at = firstDifference(floats, native, 1);
  assert.equal(at, -1, at < 0 ? '' : describeDifference(floats, native, at));
  assert.ok(result.silentBefore, 'silent while the seek is on its way');
  assert.ok(result.seekingSeen, 'position events went on during the seek');
  assert.ok(result.heard >= 3540, `position after the seek: ${result.heard}`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a seek replaced by another rejects and the other resolves; position() is the heard position', async () => {
  const { page, errors } = await open('test/offline.html');
  await page.waitForFunction(() => window.ready);
  const result = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('/demo/music/tidepool.smod')).arrayBuffer());
    const context = new AudioContext({ sampleRate: 44100 });
    const player = await window.fcreplay.createPlayer({ context, model: 'a500' });
    await player.load(bytes);
    await player.play();
    const refused = await player.seek(1e9).then(() => 'resolved', (e) => `${e.name} ${e.code}: ${e.message}`);
    const far = player.seek(3000).then(() => 'resolved', (e) => `${e.name}: ${e.message}`);
    await player.seek(30);
    const first = await far;
    const reports = [];
    player.on('position', (p) => reports.push(p.seconds));
    while (reports.length < 3) await new Promise((resolve) => setTimeout(resolve, 10));
    // Between two reports position() moves on with the context's clock.
    const a = player.position().seconds;
    await new Promise((resolve) => setTimeout(resolve, 10));
    const b = player.position().seconds;
    await player.destroy();
    await context.close();
    return { first, a, b, reports, refused };
  });
  assert.match(result.first, /^FcreplayError: seek: replaced by another seek/);
  // The worklet's library refuses a time past its range with its message.
  assert.equal(result.refused, 'FcreplayError -6: seek: song time 1000000000 s is beyond the 24 hours a seek reaches (a seek takes 0 to 86400 s)');
  assert.ok(result.reports[0] >= 30 && result.reports[0] < 40, `reported ${result.reports}`);
  assert.ok(result.a >= 30 && result.b >= result.a, `position() ${result.a}, then ${result.b}`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('play() connects a caller\'s context unless connect() chose another node; disconnect() is kept', async () => {
  const { page, errors } = await open('test/offline.html');
  await page.waitForFunction(() => window.ready);
  const peaks = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('/demo/music/dawnpatrol.fc')).arrayBuffer());
    const peak = (buffer) => Math.max(...buffer.getChannelData(0).map(Math.abs));
    const run = async (setup) => {
      const context = new OfflineAudioContext(2, 44100, 44100);
      const player = await window.fcreplay.createPlayer({ context });
      await player.load(bytes);
      await setup(player, context);
      await player.play();
      const buffer = await context.startRendering();
      await player.destroy();
      return peak(buffer);
    };
    return {
      plain: await run(async () => {}),
      // Through a gain of 0: connect() chose it, play() leaves it so.
      gainZero: await run(async (player, context) => {
        const gain = context.createGain();
        gain.gain.value = 0;
        gain.connect(context.destination);
        await player.connect(gain);
      }),
      disconnected: await run(async (player) => player.disconnect()),
    };
  });
  assert.ok(peaks.plain > 0.01, `the caller's context hears the song (peak ${peaks.plain})`);
  assert.equal(peaks.gainZero, 0);
  assert.equal(peaks.disconnected, 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a player with scopes holds at most 600 KiB of the worklet\'s heap; its channels come from the stems of the one player', async () => {
  const { page, errors } = await open('test/offline.html');
  await page.waitForFunction(() => window.ready);
  const result = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('/demo/music/dawnpatrol.fc')).arrayBuffer());
    const context = new OfflineAudioContext(2, 2 * 44100, 44100);
    const empty = await window.fcreplay.createPlayer({ context });
    const base = await empty.workletHeapInUse();
    await empty.destroy();
    const player = await window.fcreplay.createPlayer({ context, stereo: 100 });
    await player.load(bytes);
    const reports = [];
    let time = 0;
    player.on('position', (p) => { time = p.time; });
    // Each channels event follows the position event of the same quantum.
    player.on('channels', (c) => reports.push({ time, channels: c }));
    await player.play();
    const buffer = await context.startRendering();
    await new Promise((resolve) => setTimeout(resolve, 100));
    const heap = (await player.workletHeapInUse()) - base;
    await player.destroy();
    // A report's scopes against the output: the four channels (both sides
    // each) add up to the output's left plus right over the 512 frames up to
    // the end of the report's quantum.
    const report = reports[Math.floor(reports.length / 2)];
    const end = Math.round(report.time * 44100) + 128;
    let worst = 0;
    for (let i = 0; i < 512; ++i) {
      const frame = end - 512 + i;
      const output = buffer.getChannelData(0)[frame] + buffer.getChannelData(1)[frame];
      const scopes = report.channels.reduce((sum, c) => sum + c.samples[i], 0);
      worst = Math.max(worst, Math.abs(output - scopes));
    }
    return { heap, count: reports.length, lengths: report.channels.map((c) => c.samples.length), worst };
  });
  assert.ok(result.heap <= 600 * 1024, `the player with scopes holds ${result.heap} bytes of the worklet's heap`);
  assert.ok(result.count > 40, `channels events: ${result.count}`);
  assert.deepEqual(result.lengths, [512, 512, 512, 512]);
  assert.ok(result.worst < 1e-5, `the scopes add up to the output within ${result.worst}`);
  assert.deepEqual(errors, []);
  await page.close();
});

// --- the demo page ---

// The last 32768 frames the page's player sent out, left and right.
function capture(page) {
  return page.evaluate(async () => {
    const demo = window.fcDemo;
    if (!demo.tap) {
      const context = demo.context;
      const splitter = context.createChannelSplitter(2);
      const taps = [0, 1].map((k) => {
        const analyser = context.createAnalyser();
        analyser.fftSize = 32768;
        splitter.connect(analyser, k);
        return analyser;
      });
      demo.player.node.connect(splitter);
      demo.tap = taps;
      await new Promise((resolve) => setTimeout(resolve, 900));
    }
    // Read with the context suspended, so that the audio thread does not
    // write the window while it is copied.
    await demo.context.suspend();
    const heard = demo.tap.map((analyser) => {
      const samples = new Float32Array(analyser.fftSize);
      analyser.getFloatTimeDomainData(samples);
      return Array.from(samples, (f) => Math.round(f * 32768));
    }).concat([[demo.position.seconds]]);
    await demo.context.resume();
    return heard;
  });
}

// Where in the native render (int16 stereo) the captured left channel is
// found sample for sample, in seconds; null when nowhere.
function findIn(native, captured, rate) {
  const left = captured[0];
  const n = left.length;
  const frames = native.length >> 1;
  // Starts at the first sound, so that silence does not match anywhere.
  const first = left.findIndex((s) => s !== 0);
  if (first < 0) return null;
  for (let f = first; f + n - first <= frames; ++f) {
    if (native[2 * f] !== left[first]) continue;
    let k = first;
    while (k < n && native[2 * (f - first + k)] === left[k] && native[2 * (f - first + k) + 1] === captured[1][k]) ++k;
    if (k === n) return (f - first) / rate;
  }
  return null;
}

test('the demo page plays a song, its controls act on the sound, and bad files show an error', async () => {
  const { page, errors } = await open('demo/');
  await page.click('#song-dawnpatrol');
  await page.waitForFunction(() => window.fcDemo.position?.seconds > 2, null, { timeout: 15000 });
  assert.equal(await page.evaluate(() => window.fcDemo.context.state), 'running');
  // The page plays at the context's own rate where the library has output
  // rates, else at 44100 Hz.
  const rate = await page.evaluate(() => window.fcDemo.context.sampleRate);
  const rateArgs = rate === 44100 ? [] : ['--rate', String(rate)];

  // What plays is the song as the native program renders it.
  const exact = nativeRender(demoSongs[0], 45, rateArgs);
  let heard = await capture(page);
  let at = findIn(exact, heard, rate);

  assert.notEqual(at, null, 'the page plays the exact render');
  assert.ok(Math.abs(at - heard[2][0]) < 2, `heard at ${at} s, position ${heard[2][0]} s`);

  // The pattern view and the scopes, for people to look at.
  await page.waitForFunction(() => document.querySelectorAll('#pattern div').length > 10);
  const rows = await page.locator('#pattern div.playing').count();
  assert.equal(rows, 1);
  const scopeInk = await page.evaluate(() => [...document.querySelectorAll('.scope')].map((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const ys = new Set();
    for (let i = 0; i < d.length; i += 4) if (d[i + 2] > 200) ys.add(Math.floor(i / 4 / c.width));
    return ys.size;
  }));
  assert.ok(scopeInk.some((n) => n > 4), `a scope draws a wave (${scopeInk})`);
  mkdirSync(`${root}build/web`, { recursive: true });
  await page.setViewportSize({ width: 1000, height: 900 });
  await page.screenshot({ path: `${root}build/web/demo.png`, fullPage: true });

  // Seek: the seek bar moves the sound to the song time asked for.
  await page.locator('#seek').evaluate((e) => {
    e.value = '30';
    e.dispatchEvent(new Event('change'));
  });
  await page.waitForFunction(() => window.fcDemo.position.seconds >= 30);
  await page.waitForTimeout(1000);
  heard = await capture(page);
  at = findIn(exact, heard, rate);
  assert.ok(at !== null && at >= 30 && at < 34, `after the seek heard at ${at} s`);

  // Model: the a500 model's render is what plays now.
  await page.selectOption('#model', 'a500');
  await page.waitForTimeout(1000);
  heard = await capture(page);
  assert.equal(findIn(exact, heard, rate), null, 'no longer the exact render');
  // Its low-pass filter takes the edges off the exact mix: the samples'
  // second differences (the sound's top octaves) are far smaller than in the
  // exact render of the same part.
  const start = Math.round((heard[2][0] - 0.75) * rate);
  const same = exact.subarray(2 * start, 2 * (start + heard[0].length));
  const roughness = (x, stride) => {
    let moves = 0;
    let level = 0;
    for (let i = 2 * stride; i < x.length; i += stride) {
      moves += Math.abs(x[i] - 2 * x[i - stride] + x[i - 2 * stride]);
      level += Math.abs(x[i]);
    }
    return moves / level;
  };
  const filtered = roughness(heard[0], 1);
  const unfiltered = roughness(same, 2);
  assert.ok(filtered < 0.5 * unfiltered, `a500 ${filtered} against exact ${unfiltered}`);

  // Mute channels 1 and 3 (the left ones): the left side goes silent.
  await page.click('.mute[data-channel="0"]');
  await page.keyboard.press('3');
  await page.waitForTimeout(1000);
  heard = await capture(page);
  assert.ok(heard[0].every((s) => s === 0), 'left silent');
  assert.ok(heard[1].some((s) => s !== 0), 'right still sounds');
  assert.equal(await page.locator('.mute.muted').count(), 2);
  assert.deepEqual(await page.$$eval('.mute', (b) => b.map((e) => e.getAttribute('aria-pressed'))), ['true', 'false', 'true', 'false']);

  // Space pauses: silence on both sides; space again plays on from there.
  await page.keyboard.press(' ');
  await page.waitForTimeout(1000);
  heard = await capture(page);
  assert.ok(heard[0].every((s) => s === 0) && heard[1].every((s) => s === 0), 'silent while paused');
  const paused = await page.evaluate(() => window.fcDemo.position.seconds);
  await page.keyboard.press(' ');
  await page.waitForFunction((t) => window.fcDemo.position.seconds > t + 0.5, paused);

  // A garbage file and a truncated module: the message says what is wrong.
  const song = readFileSync(demoSongs[1]);
  await page.setInputFiles('#open', { name: 'garbage.fc', mimeType: 'application/octet-stream', buffer: Buffer.from('this is not a module, only some text.') });
  await page.waitForFunction(() => !document.querySelector('#message').hidden);
  assert.match(await page.textContent('#message'), /garbage\.fc: not a Future Composer module/);
  // A truncated module plays: a warning, apart from the errors, that says so
  // and names the file once.
  await page.setInputFiles('#open', { name: 'cut.smod', mimeType: 'application/octet-stream', buffer: song.subarray(0, 2000) });
  await page.waitForFunction(() => /cut\.smod/.test(document.querySelector('#notice').textContent));
  const notice = await page.textContent('#notice');
  assert.match(notice, /^cut\.smod is cut short but plays: what is missing plays as silence \(the .* past the end of the file\)\.$/);
  assert.equal(notice.split('cut.smod').length, 2, notice);
  assert.equal(await page.isVisible('#message'), false);
  await page.screenshot({ path: `${root}build/web/demo-damaged.png`, fullPage: true });

  // The page keeps working: another song plays.
  await page.click('#song-tidepool');
  await page.waitForFunction(() => window.fcDemo.details?.variant === 'smod' && window.fcDemo.position.seconds > 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the demo page plays its list one module after another', async () => {
  const { page, errors } = await open('demo/');
  const files = ['fc14-portamento.fc', 'fc14-extremes.fc'].map((name) => ({
    name, mimeType: 'application/octet-stream', buffer: readFileSync(fixtures.find((p) => p.endsWith(name))),
  }));
  await page.setInputFiles('#open', files);
  await page.waitForFunction(() => window.fcDemo.current === 1, null, { timeout: 10000 });
  await page.waitForFunction(() => !window.fcDemo.playing, null, { timeout: 10000 });
  assert.equal(await page.textContent('#list li.playing'), 'fc14-extremes.fc');
  assert.deepEqual(errors, []);
  await page.close();
});
