// Size and speed of the package: the .wasm's size (and gzipped), and how
// fast a whole song renders to a Float32Array, in headless Chromium and in
// Node, in the exact and a500 models. The figures are printed, not judged.
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { createPlayer } from '../src/node.js';
import { serve, launch } from '../test/browser.mjs';
import { demoSongs } from '../test/native.mjs';

const wasm = readFileSync(new URL('../dist/fcreplay.wasm', import.meta.url));
console.log(`fcreplay.wasm: ${wasm.length} bytes (${(wasm.length / 1024).toFixed(1)} KiB), ` +
  `${gzipSync(wasm, { level: 9 }).length} bytes gzipped`);

const models = ['exact', 'a500'];
const repeats = 5;

// Renders one pass of the song `repeats` times (after one to warm up the
// compiled code) and keeps the fastest.
async function measure(create, bytes, model) {
  let best = Infinity;
  let seconds = 0;
  let target = null;
  for (let k = 0; k <= repeats; ++k) {
    const player = await create({ model, repeatCount: 0 });
    const details = await player.load(bytes);
    target ??= new Float32Array(2 * details.durationFrames);
    const started = performance.now();
    const samples = player.render(details.durationFrames, target);
    if (k > 0) best = Math.min(best, (performance.now() - started) / 1000);
    seconds = samples.length / 2 / 44100;
    player.destroy();
  }
  return seconds / best;
}

const rows = [];
for (const path of demoSongs) {
  const bytes = readFileSync(path);
  for (const model of models) {
    rows.push({ where: 'node', song: path.split('/').pop(), model, speed: await measure(createPlayer, bytes, model) });
  }
}

const server = await serve();
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.goto(server.url + 'test/offline.html');
  await page.waitForFunction(() => window.ready);
  // The cost of the scopes: a minute of the song played by the worklet in
  // an OfflineAudioContext, with scopes (stems) against without.
  for (const path of demoSongs) {
    for (const model of models) {
      const ratio = await page.evaluate(async ({ url, model, repeats }) => {
        const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
        const time = async (scopes) => {
          let best = Infinity;
          for (let k = 0; k <= repeats; ++k) {
            const context = new OfflineAudioContext(2, 60 * 44100, 44100);
            const player = await window.fcreplay.createPlayer({ context, model, scopes });
            await player.load(bytes);
            await player.play();
            const started = performance.now();
            await context.startRendering();
            if (k > 0) best = Math.min(best, performance.now() - started);
            await player.destroy();
          }
          return best;
        };
        return { on: await time(true), off: await time(false) };
      }, { url: '/demo/music/' + path.split('/').pop(), model, repeats });
      console.log(`scopes    ${path.split('/').pop().padEnd(14)} ${model.padEnd(6)} a minute in an OfflineAudioContext: ` +
        `${ratio.on.toFixed(0)} ms with scopes, ${ratio.off.toFixed(0)} ms without (${(ratio.on / ratio.off).toFixed(2)}x)`);
    }
  }
  for (const path of demoSongs) {
    for (const model of models) {
      const speed = await page.evaluate(async ({ url, model, repeats }) => {
        const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
        let best = Infinity;
        let seconds = 0;
        let target = null;
        for (let k = 0; k <= repeats; ++k) {
          const player = await window.fcreplay.createPlayer({ model, repeatCount: 0 });
          const details = await player.load(bytes);
          target ??= new Float32Array(2 * details.durationFrames);
          const started = performance.now();
          const samples = player.render(details.durationFrames, target);
          if (k > 0) best = Math.min(best, (performance.now() - started) / 1000);
          seconds = samples.length / 2 / 44100;
          await player.destroy();
        }
        return seconds / best;
      }, { url: '/demo/music/' + path.split('/').pop(), model, repeats });
      rows.push({ where: 'chromium', song: path.split('/').pop(), model, speed });
    }
  }
} finally {
  await browser.close();
  server.close();
}
for (const r of rows) {
  console.log(`${r.where.padEnd(9)} ${r.song.padEnd(14)} ${r.model.padEnd(6)} ${Math.round(r.speed)}x real time`);
}
