// A far seek while playing, measured in headless Chromium with a real
// AudioContext: a fresh player of dawnpatrol.fc plays, then seeks to 3540 s
// (59 minutes). Printed: how long the seek took, the longest gap between
// position events from the seek's call until the sound is back, and the
// longest the page's main thread was kept busy (the longest gap of a
// setTimeout(0) loop, and long tasks over 50 ms). The figures are printed,
// not judged.
import { serve, launch } from '../test/browser.mjs';

const server = await serve();
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.goto(server.url + 'test/offline.html');
  await page.waitForFunction(() => window.ready);
  for (const model of ['exact', 'a500']) {
    const r = await page.evaluate(async (model) => {
      const bytes = new Uint8Array(await (await fetch('/demo/music/dawnpatrol.fc')).arrayBuffer());
      const context = new AudioContext({ sampleRate: 44100 });
      const player = await window.fcreplay.createPlayer({ context, model });
      await player.load(bytes);
      const events = [];
      player.on('position', (p) => events.push({ at: performance.now(), seconds: p.seconds, seeking: p.seeking }));
      await player.play();
      while (events.length < 20) await new Promise((resolve) => setTimeout(resolve, 20));
      // The main thread's longest busy stretch: the gaps of a timer loop.
      let longestTick = 0;
      let last = performance.now();
      let ticking = true;
      const tick = () => {
        const now = performance.now();
        longestTick = Math.max(longestTick, now - last);
        last = now;
        if (ticking) setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
      const longTasks = [];
      const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
      observer.observe({ entryTypes: ['longtask'] });
      const from = events.length;
      const started = performance.now();
      await player.seek(3540);
      const took = performance.now() - started;
      // On until a second of the target has been heard.
      while (!(events.at(-1).seconds > 3541)) await new Promise((resolve) => setTimeout(resolve, 20));
      ticking = false;
      observer.disconnect();
      let gap = 0;
      for (let k = from; k < events.length; ++k) gap = Math.max(gap, events[k].at - events[k - 1].at);
      const seekingEvents = events.slice(from).filter((e) => e.seeking).length;
      await player.destroy();
      await context.close();
      return { slice: player.lastSeek.longestSlice, took, gap, longestTick, longTasks: longTasks.length, longest: Math.max(0, ...longTasks), seekingEvents };
    }, model);
    console.log(`${model.padEnd(6)} seek(3540) on a fresh player: ${(r.took / 1000).toFixed(2)} s until the target plays; ` +
      `longest gap between position events ${r.gap.toFixed(0)} ms (${r.seekingEvents} events during the seek); ` +
      `main thread: longest timer gap ${r.longestTick.toFixed(1)} ms, ${r.longTasks} long tasks over 50 ms; ` +
      `longest seek slice in the audio thread ${r.slice.toFixed(1)} ms`);
  }
  // The worklet's heap a player takes, with and without scopes.
  for (const scopes of [true, false]) {
    const bytes = await page.evaluate(async (scopes) => {
      const song = new Uint8Array(await (await fetch('/demo/music/dawnpatrol.fc')).arrayBuffer());
      const context = new OfflineAudioContext(2, 44100, 44100);
      const empty = await window.fcreplay.createPlayer({ context });
      const base = await empty.workletHeapInUse();
      await empty.destroy();
      const player = await window.fcreplay.createPlayer({ context, scopes });
      await player.load(song);
      await player.play();
      await context.startRendering();
      const heap = await player.workletHeapInUse();
      await player.destroy();
      return heap - base;
    }, scopes);
    console.log(`worklet heap of a player of dawnpatrol.fc ${scopes ? 'with' : 'without'} scopes: ${bytes} bytes (${(bytes / 1024).toFixed(0)} KiB)`);
  }
} finally {
  await browser.close();
  server.close();
}
