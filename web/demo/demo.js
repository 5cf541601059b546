// The demo page: a list of modules played one after another through the
// fcreplay worklet, with the pattern view, oscilloscopes and the controls
// and keys of the terminal player.
import { createPlayer, models, probe, supportsSampleRate } from './lib/src/fcreplay.js';
import { patternLines } from './patternView.js';

const $ = (selector) => document.querySelector(selector);
const ui = {
  play: $('#play'), stop: $('#stop'), seek: $('#seek'), time: $('#time'), where: $('#where'),
  model: $('#model'), led: $('#led'), stereo: $('#stereo'), volume: $('#volume'),
  mutes: [...document.querySelectorAll('.mute')], scopes: [...document.querySelectorAll('.scope')],
  pattern: $('#pattern'), details: $('#details'), message: $('#message'), notice: $('#notice'), list: $('#list'),
  drop: $('#drop'), open: $('#open'),
};

const state = {
  context: null,
  player: null,
  starting: null,
  list: [], // { name, bytes }
  current: -1,
  playing: false,
  details: null,
  refused: '', // the files of the last choice that are not modules
  position: null,
  channels: null,
  seeking: false,
  showPattern: true,
  anyRate: false,
};
supportsSampleRate(48000).then((yes) => { state.anyRate = yes; });
window.fcDemo = state; // for the page's tests and for trying things in the console

// Errors: what cannot play.
function showMessage(text) {
  ui.message.textContent = text;
  ui.message.hidden = !text;
}

// Warnings: what plays all the same.
function showNotice(text) {
  ui.notice.textContent = text;
  ui.notice.hidden = !text;
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The player and its context, made inside the user's click so that the
// browser lets the context run.
async function ensurePlayer() {
  if (state.player) return state.player;
  if (!state.starting) {
    // The context's own rate where the library renders at any rate, else
    // 44100 Hz, which the browser converts.
    state.context = new AudioContext(state.anyRate ? { latencyHint: 'playback' }
      : { sampleRate: 44100, latencyHint: 'playback' });
    state.context.resume();
    state.starting = createPlayer({
      context: state.context,
      model: ui.model.value, led: ui.led.checked,
      stereo: Number(ui.stereo.value), volume: Number(ui.volume.value),
      repeatCount: 0, // one pass, then the next module of the list
      scopes: true,
    }).then(async (player) => {
      player.on('position', showPosition);
      player.on('channels', showChannels);
      player.on('ended', () => next(1, true));
      player.on('error', (e) => showMessage(`Playing stopped: ${e.message}`));
      await player.connect(state.context.destination);
      state.player = player;
      return player;
    });
  }
  return state.starting;
}

function noteContext() {
  if (state.context && state.context.state !== 'running') {
    showMessage('The browser has not allowed sound yet: click Play to start it.');
  }
}

async function playEntry(index) {
  const entry = state.list[index];
  if (!entry) return false;
  const player = await ensurePlayer();
  try {
    state.details = await player.load(entry.bytes);
  } catch (error) {
    // The module playing (if any) plays on.
    showMessage(`${entry.name}: ${error.message}`);
    entry.failed = true;
    showList();
    return false;
  }
  state.current = index;
  showList();
  // The files left out of the list last added stay named until a song plays.
  showMessage(state.refused);
  state.refused = '';
  const damage = state.details.damage.map((d) => d.text);
  showNotice(damage.length ? `${entry.name} is cut short but plays: what is missing plays as silence (${damage.join("; ")}).` : "");
  showDetails(entry, state.details);
  await player.play();
  state.playing = true;
  showTransport();
  noteContext();
  return true;
}

async function next(direction, fromEnd = false) {
  if (!state.list.length) return;
  let k = state.current + direction;
  if (k >= state.list.length) {
    if (fromEnd) {
      state.playing = false;
      showTransport();
      return;
    }
    k = 0;
  }
  if (k < 0) k = state.list.length - 1;
  // At the end of a module the list goes on past modules that cannot play.
  while (!(await playEntry(k)) && fromEnd && k + 1 < state.list.length) ++k;
}

function addModules(entries, play = true) {
  const first = state.list.length;
  state.list.push(...entries);
  showList();
  if (play) return playEntry(first);
  return undefined;
}

// The modules among `files`; the others are named in the message and left
// out of the list. The probe reads only the first bytes.
async function readFiles(files) {
  const entries = [];
  const refused = [];
  for (const file of files) {
    // As much as the probe ever reads: the header and the longest track table.
    const head = new Uint8Array(await file.slice(0, 180 + 13 * 5042).arrayBuffer());
    if ((await probe(head, file.size)).confidence === 0) {
      refused.push(`${file.name}: not a Future Composer module (neither SMOD nor FC14)`);
      continue;
    }
    entries.push({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
  }
  state.refused = refused.join('; ');
  showMessage(state.refused);
  return entries;
}

function showList() {
  ui.list.replaceChildren(...state.list.map((entry, k) => {
    const item = document.createElement('li');
    item.textContent = entry.name + (entry.failed ? ' (not playable)' : '');
    item.className = k === state.current ? 'playing' : '';
    item.onclick = () => playEntry(k);
    return item;
  }));
}

function showTransport() {
  const loaded = !!state.details;
  ui.play.disabled = !loaded;
  ui.stop.disabled = !loaded;
  ui.seek.disabled = !loaded;
  ui.play.textContent = state.playing ? 'Pause' : 'Play';
  const length = state.details?.duration ?? 600;
  ui.seek.max = String(length);
}

function showDetails(entry, d) {
  const rows = [
    ['File', `${entry.name} (${d.fileSize} bytes)`],
    ['Variant', d.variant.toUpperCase()],
    ['Length', d.duration === null ? 'endless' : `${clock(d.duration)} per pass (${d.durationFrames} frames)`],
    ['Track steps', d.steps], ['Patterns', d.patterns],
    ['Sequences', `${d.freqSeqs} frequency, ${d.volSeqs} volume`],
    ['Samples', d.samples.filter((s) => s.length > 0).length], ['Waveforms', d.waveforms],
    ['Damage', d.damage.length ? d.damage.map((x) => x.text).join('; ') : 'none'],
  ];
  ui.details.replaceChildren(...rows.flatMap(([k, v]) => {
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.textContent = String(v);
    return [dt, dd];
  }));
}

function showPosition(p) {
  state.position = p;
  // While a seek is on its way the bar stays where it was put.
  if (!state.seeking && !p.seeking) ui.seek.value = String(p.seconds);
  ui.time.textContent = `${clock(p.seconds)} / ${state.details?.duration ? clock(state.details.duration) : '∞'}`;
  ui.where.textContent = `pass ${p.pass + 1} step ${p.step} row ${p.row < 0 ? '-' : p.row}`;
}

function showChannels(channels) {
  state.channels = channels;
  channels.forEach((c, j) => {
    ui.mutes[j].classList.toggle('muted', c.mute);
    ui.mutes[j].setAttribute('aria-pressed', String(c.mute));
    drawScope(ui.scopes[j], c.samples, c.mute);
  });
  if (state.showPattern && state.player?.bytes) {
    const lines = patternLines(state.player.bytes, state.details.steps, channels, 16);
    ui.pattern.replaceChildren(...lines.map((line) => {
      const div = document.createElement('div');
      if (line.playing) div.className = 'playing';
      for (const part of line.parts) {
        const span = document.createElement('span');
        span.textContent = part.text;
        if (part.dim) span.className = 'dim';
        div.append(span);
      }
      return div;
    }));
  }
}

function drawScope(canvas, samples, muted) {
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  g.fillStyle = '#111318';
  g.fillRect(0, 0, width, height);
  g.strokeStyle = muted ? '#4a5060' : '#7fd0ff';
  g.lineWidth = 1.5;
  g.beginPath();
  const n = samples ? samples.length : 0;
  for (let x = 0; x < width; ++x) {
    const v = n ? samples[Math.floor((x * n) / width)] : 0;
    // One channel reaches a quarter of full scale: drawn four times larger.
    const y = height / 2 - Math.max(-0.5, Math.min(0.5, 1.8 * v)) * height;
    if (x === 0) g.moveTo(x, y);
    else g.lineTo(x, y);
  }
  g.stroke();
}

async function togglePlay() {
  const player = await ensurePlayer();
  if (!state.details) return;
  if (state.playing) {
    await player.pause();
    state.playing = false;
  } else {
    await player.play();
    state.playing = true;
    noteContext();
    if (state.context.state === 'running' && ui.message.textContent.startsWith('The browser')) showMessage('');
  }
  showTransport();
}

async function setting(f) {
  const player = state.player;
  if (player) await f(player);
}

function toggleMute(j) {
  return setting(async (p) => {
    const on = !p.muted(j);
    ui.mutes[j].setAttribute('aria-pressed', String(on));
    ui.mutes[j].classList.toggle('muted', on);
    await p.mute(j, on);
  });
}

// --- controls ---
for (const button of document.querySelectorAll('#songs button')) {
  button.addEventListener('click', async () => {
    ensurePlayer();
    try {
      const response = await fetch(button.dataset.url);
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
      await addModules([{ name: button.textContent, bytes: new Uint8Array(await response.arrayBuffer()) }]);
    } catch (error) {
      showMessage(`${button.textContent}: ${error.message}`);
    }
  });
}
ui.open.addEventListener('change', async () => {
  ensurePlayer();
  await addModules(await readFiles(ui.open.files));
  ui.open.value = '';
});
ui.drop.addEventListener('dragover', (e) => {
  e.preventDefault();
  ui.drop.classList.add('over');
});
ui.drop.addEventListener('dragleave', () => ui.drop.classList.remove('over'));
ui.drop.addEventListener('drop', async (e) => {
  e.preventDefault();
  ui.drop.classList.remove('over');
  ensurePlayer();
  await addModules(await readFiles(e.dataTransfer.files));
});
ui.play.addEventListener('click', togglePlay);
ui.stop.addEventListener('click', () => setting(async (p) => {
  await p.stop();
  state.playing = false;
  showTransport();
}));
ui.seek.addEventListener('input', () => { state.seeking = true; });
ui.seek.addEventListener('change', () => setting(async (p) => {
  state.seeking = false;
  await p.seek(Number(ui.seek.value));
}));
ui.model.addEventListener('change', () => setting((p) => p.setModel(ui.model.value)));
ui.led.addEventListener('change', () => setting((p) => p.setLed(ui.led.checked)));
ui.stereo.addEventListener('input', () => setting((p) => p.setStereo(Number(ui.stereo.value))));
ui.volume.addEventListener('input', () => setting((p) => p.setVolume(Number(ui.volume.value))));
ui.mutes.forEach((button, j) => button.addEventListener('click', () => toggleMute(j)));

document.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLInputElement && e.target.type !== 'checkbox') return;
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const p = state.player;
  const step = state.position?.step ?? 0;
  const seconds = state.position?.seconds ?? 0;
  const actions = {
    ' ': togglePlay,
    ArrowLeft: () => p?.seekStep(Math.max(0, step - 1)).catch(() => {}),
    ArrowRight: () => p?.seekStep(step + 1).catch(() => {}),
    ArrowDown: () => p?.seek(Math.max(0, seconds - 10)),
    ArrowUp: () => p?.seek(seconds + 10).catch(() => {}),
    '+': () => volumeBy(10), '=': () => volumeBy(10), '-': () => volumeBy(-10), _: () => volumeBy(-10),
    1: () => toggleMute(0), 2: () => toggleMute(1), 3: () => toggleMute(2), 4: () => toggleMute(3),
    m: () => {
      ui.model.value = models[(models.indexOf(ui.model.value) + 1) % models.length];
      return p?.setModel(ui.model.value);
    },
    l: () => {
      ui.led.checked = !ui.led.checked;
      return p?.setLed(ui.led.checked);
    },
    p: () => next(-1), '<': () => next(-1), n: () => next(1), '>': () => next(1),
    v: () => {
      state.showPattern = !state.showPattern;
      ui.pattern.classList.toggle('hidden', !state.showPattern);
    },
  };
  const action = actions[e.key];
  if (!action) return;
  e.preventDefault();
  ensurePlayer();
  action();
});

function volumeBy(delta) {
  ui.volume.value = String(Math.min(400, Math.max(0, Number(ui.volume.value) + delta)));
  return setting((p) => p.setVolume(Number(ui.volume.value)));
}

showTransport();
for (const canvas of ui.scopes) drawScope(canvas, null, false);
