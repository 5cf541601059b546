// The package as a web developer brings it in: `npm pack`, the tarball
// installed into a fresh project, pages built by Vite (production build) and
// esbuild (--bundle, no configuration) and one that loads it through an
// import map, served from a deep path and played in headless Chromium in an
// OfflineAudioContext of the page's own with no connect() call: each equal to
// the native program's render at 44100 and 48000 Hz. The typed example
// compiles with tsc --strict against the installed declarations.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'node:net';
import { launch } from './browser.mjs';
import { demoSongs, nativeRender, firstDifference, describeDifference } from './native.mjs';

const web = fileURLToPath(new URL('../', import.meta.url));
const apps = fileURLToPath(new URL('./apps/', import.meta.url));
const bin = (name) => join(web, 'node_modules', '.bin', name);
const run = (command, args, cwd) => execFileSync(command, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' });

let top; // served folder
let project; // the fresh project, deep below it
let server;
let browser;

before(async () => {
  top = mkdtempSync(join(tmpdir(), 'fcreplay-apps-'));
  project = join(top, 'some', 'deep', 'site');
  mkdirSync(project, { recursive: true });
  const packed = run('npm', ['pack', '--silent', '--pack-destination', top], web).trim().split('\n').pop();
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'site', private: true, type: 'module' }));
  run('npm', ['install', '--no-audit', '--no-fund', '--offline', join(top, packed)], project);
  for (const name of ['vite', 'esbuild', 'importmap', 'typed']) {
    cpSync(join(apps, name), join(project, name), { recursive: true });
    if (name !== 'typed') cpSync(join(apps, 'app.js'), join(project, name, 'app.js'));
  }
  cpSync(demoSongs[0], join(project, 'song.fc'));
  cpSync(demoSongs[0], join(project, 'vite', 'song.fc'));
  server = await serveFolder(top);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.close();
  if (top) rmSync(top, { recursive: true, force: true });
});

// A port no one listens on now.
function freePort() {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Python's static server on `folder`.
async function serveFolder(folder) {
  const child = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', folder],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const found = text.match(/port (\d+)/);
      if (found) resolve(Number(found[1]));
    });
    child.on('exit', (code) => reject(new Error(`python3 -m http.server ended (${code})`)));
  });
  return { url: `http://127.0.0.1:${port}/`, close: () => child.kill() };
}

// Plays the song in the page at `path` at both rates against the native render.
async function playsAsNative(path, allowed = [], base = `${server.url}some/deep/site/`, rates = [44100, 48000], song = `${base}song.fc`, hosted = undefined) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && !allowed.some((pattern) => pattern.test(m.text()))) errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('requestfailed', (r) => errors.push(`${r.url()}: ${r.failure()?.errorText}`));
  const requested = [];
  page.on('request', (r) => requested.push(new URL(r.url()).pathname));
  await page.goto(`${base}${path}`);
  await page.waitForFunction(() => window.ready, null, { timeout: 20000 });
  assert.equal(await page.evaluate(() => window.errorClass), 'FcreplayError');
  for (const rate of rates) {
    const base64 = await page.evaluate(({ rate, song, hosted }) => window.render(song, rate, 4, hosted), { rate, song, hosted });
    const bytes = Buffer.from(base64, 'base64');
    const floats = Float32Array.from(new Int16Array(bytes.buffer, bytes.byteOffset, bytes.byteLength >> 1), (s) => s / 32768);
    const native = nativeRender(demoSongs[0], 4, ['-r', String(rate)]);
    const at = firstDifference(floats, native);
    assert.equal(at, -1, at < 0 ? '' : `${path} at ${rate} Hz: ${describeDifference(floats, native, at)}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
  return requested;
}

test('a Vite production build plays as the native program renders', async () => {
  run(process.execPath, [join(web, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--base', './', '--logLevel', 'warn'],
    join(project, 'vite'));
  // The worklet needs no file of its own; the wasm is an asset beside the bundle.
  const assets = readdirSync(join(project, 'vite', 'dist', 'assets'));
  assert.ok(assets.some((name) => name.endsWith('.wasm')), `assets: ${assets}`);
  await playsAsNative('vite/dist/index.html');
});

test('the Vite dev server plays as the native program renders', async () => {
  const port = await freePort();
  const dev = spawn(process.execPath, [join(web, 'node_modules', 'vite', 'bin', 'vite.js'), '--port', String(port), '--strictPort',
    '--host', '127.0.0.1', '--base', '/some/deep/site/vite/'], { cwd: join(project, 'vite'), stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    // Ready when it answers (what it prints differs where CI is set).
    const base = `http://127.0.0.1:${port}/some/deep/site/`;
    let text = '';
    let ended = null;
    dev.stdout.on('data', (chunk) => { text += chunk; });
    dev.stderr.on('data', (chunk) => { text += chunk; });
    dev.on('exit', (code) => { ended = code; });
    for (let answered = false; !answered;) {
      if (ended !== null) throw new Error(`vite ended (${ended}): ${text}`);
      answered = await fetch(`${base}vite/`).then((r) => r.ok, () => false);
      if (!answered) await new Promise((resolve) => setTimeout(resolve, 100)); // polls the server, no fixed wait
    }
    // The song from the page's own server.
    await playsAsNative('vite/', [/Failed to load resource.*404/], base, [44100], `${base}vite/song.fc`);
  } finally {
    dev.kill();
  }
});

test('an esbuild bundle made without options plays as the native program renders', async () => {
  run(bin('esbuild'), ['app.js', '--bundle', '--format=esm', '--outfile=out/app.js', '--log-level=warning'], join(project, 'esbuild'));
  // esbuild copies no wasm file: the page's request for it fails and the
  // package uses the copy inside its JavaScript.
  await playsAsNative('esbuild/index.html', [/Failed to load resource.*404/]);
});

test('a page with an import map plays the installed package as the native program renders', async () => {
  await playsAsNative('importmap/index.html');
});

test('a site that hosts the wasm and the worklet itself gives their URLs, the wasm as a URL, a Response or bytes', async () => {
  mkdirSync(join(top, 'static'));
  cpSync(join(project, 'node_modules', 'fcreplay', 'dist', 'fcreplay.wasm'), join(top, 'static', 'player.wasm'));
  cpSync(join(project, 'node_modules', 'fcreplay', 'dist', 'worklet.js'), join(top, 'static', 'player-worklet.js'));
  for (const as of ['url', 'response', 'bytes']) {
    const hosted = { wasm: '/static/player.wasm', as, workletUrl: '/static/player-worklet.js' };
    const requested = await playsAsNative('importmap/index.html', [], undefined, [44100], undefined, hosted);
    assert.ok(requested.includes('/static/player.wasm'), `${as}: ${requested}`);
    assert.ok(!requested.some((path) => path.endsWith('/fcreplay.wasm')), `${as}: only the site's wasm is fetched`);
  }
  // The worklet comes from workletUrl: where there is none, nothing plays.
  const page = await browser.context.newPage();
  await page.goto(`${server.url}some/deep/site/importmap/index.html`);
  await page.waitForFunction(() => window.ready);
  const refused = await page.evaluate(() => window.render('/some/deep/site/song.fc', 44100, 1,
    { wasm: '/static/player.wasm', as: 'url', workletUrl: '/static/missing-worklet.js' }).then(() => 'played', (e) => e.name));
  assert.equal(refused, 'AbortError');
  await page.close();
});

test('the typed example that uses every call compiles with tsc --strict', () => {
  run(bin('tsc'), ['-p', join(project, 'typed', 'tsconfig.json')], join(project, 'typed'));
});
