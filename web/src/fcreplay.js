// fcreplay in JavaScript: Amiga Future Composer modules rendered by the
// library compiled to WebAssembly, in a page (through an AudioWorklet) and in
// Node (render only; the Node entry, node.js, adds reading the wasm file).
// Nothing here imports a Node module, so bundlers take it as it is.
import { Core, FcreplayError, applySettings, channelCount, models, errorCodes, maxSeekSeconds } from './core.js';
import { source } from './wasmSource.js';
import workletSource from '../dist/workletSource.js';

export { models, channelCount, FcreplayError, errorCodes };

let wasmBytes = null; // the module's bytes, also sent to the worklet
let wasmModule = null;
let sharedCore = null; // the instance new players of this thread go to
const liveCores = new Set(); // every instance that still holds players
const workletsAdded = new WeakMap(); // context -> promise of addModule
let blobUrl = null;

function argumentError(message) {
  return new FcreplayError(message, errorCodes.invalidArgument, 'invalid argument');
}

// The bytes of fcreplay.wasm from what the `wasm` option holds: bytes, a
// URL (string or URL) or a Response (or a promise of one).
async function wasmFrom(given) {
  let value = await given;
  if (typeof value === 'string' || value instanceof URL) {
    const response = await fetch(value);
    if (!response.ok) throw new Error(`fcreplay.wasm: ${response.status} ${response.statusText} (${value})`);
    value = await response.arrayBuffer();
  } else if (typeof Response !== 'undefined' && value instanceof Response) {
    if (!value.ok) throw new Error(`fcreplay.wasm: ${value.status} ${value.statusText}`);
    value = await value.arrayBuffer();
  }
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength).slice();
  throw new TypeError('wasm: the bytes of fcreplay.wasm, a URL or a Response are needed');
}

async function loadWasm(given) {
  if (wasmModule) return;
  const bytes = given !== undefined ? await wasmFrom(given) : await source.defaultWasm();
  const module = await WebAssembly.compile(bytes);
  if (wasmModule) return;
  wasmModule = module;
  wasmBytes = bytes;
}

function core() {
  if (!sharedCore || sharedCore.broken) {
    sharedCore = new Core(wasmModule);
    liveCores.add(sharedCore);
  }
  return sharedCore;
}

// An instance broken by a trap goes when its last player does.
function release(c) {
  if (c.broken && c.players === 0) liveCores.delete(c);
}

function toBytes(data, what = 'load') {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError(`${what}: an ArrayBuffer or Uint8Array is needed`);
}

// Checks that `value` is a number (an integer when `integer`) from `low` to
// `high`; the message names the call and the range.
function checkNumber(what, value, low, high, integer = false) {
  const ok = typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high &&
    (!integer || Number.isInteger(value));
  if (!ok) {
    const kind = integer ? 'an integer' : 'a number';
    throw argumentError(`${what}: ${String(value)} is not ${kind} from ${low} to ${high}`);
  }
  return value;
}

const checks = {
  repeatCount: (v) => checkNumber('setRepeatCount', v, -1, 0x7fffffff, true),
  model: (v) => {
    if (!models.includes(v)) throw argumentError(`setModel: ${String(v)} is not one of ${models.join(', ')}`);
    return v;
  },
  led: (v) => !!v,
  stereo: (v) => checkNumber('setStereo', v, 0, 100),
  volume: (v) => checkNumber('setVolume', v, 0, 400),
  muteMask: (v) => checkNumber('setMuteMask', v, 0, 15, true),
};

// The version of the library, "x.y.z".
export async function version() {
  await loadWasm();
  return core().version();
}

// Whether players can render at `hz` frames per second (44100 always; any
// rate from 8000 to 192000 where the library has output rates).
export async function supportsSampleRate(hz) {
  await loadWasm();
  return core().supportsRate(hz);
}

// Whether `bytes` (ArrayBuffer or Uint8Array: a whole file, or its first
// bytes with the file's size in `fileSize`) is a module the player plays,
// without loading it: { variant: 'smod' | 'fc14' | 'none', confidence }, the
// confidence 0 (not a module), 10 (the tag only), 50 (the header, not every
// section checked, or a truncated module) or 100 (every section inside the
// file). `load` takes exactly the whole files rated above 0.
export async function probe(bytes, fileSize) {
  await loadWasm();
  const data = toBytes(bytes, 'probe');
  if (fileSize !== undefined) checkNumber('probe: fileSize', fileSize, 0, Number.MAX_SAFE_INTEGER, true);
  return core().probe(data, fileSize ?? data.length);
}

// The main thread's heap in use, in bytes (for leak checks): every instance
// that holds players, or the one new players go to.
export function heapInUse() {
  let total = 0;
  for (const c of liveCores) total += c.heapInUse();
  return total;
}

function isOffline(context) {
  return typeof OfflineAudioContext !== 'undefined' && context instanceof OfflineAudioContext;
}

class Player {
  constructor(options) {
    this.context = options.context ?? null;
    this.sampleRate = this.context ? this.context.sampleRate : options.sampleRate ?? 44100;
    this.core = core();
    if (!this.core.supportsRate(this.sampleRate)) {
      throw new FcreplayError(`fcreplay cannot render at ${this.sampleRate} Hz (8000-192000)`,
        errorCodes.invalidArgument, 'invalid argument');
    }
    this.settings = { repeatCount: -1, model: 'exact', led: false, stereo: 100, volume: 100, muteMask: 0 };
    for (const name of Object.keys(checks)) {
      if (options[name] !== undefined) this.settings[name] = checks[name](options[name]);
    }
    this.scopes = options.scopes ?? true;
    this.workletUrl = options.workletUrl;
    this.handle = 0;
    this.bytes = null;
    this.details = null;
    this.node = null;
    this.destination = undefined; // what connect() chose; undefined: the context's destination
    this.last = null; // the last position the worklet reported
    this.listeners = new Map();
    this.requests = new Map();
    this.nextRequest = 1;
    this.destroyed = false;
  }

  // --- events: position, channels, ended, error ---
  on(name, handler) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name).add(handler);
    return () => this.off(name, handler);
  }
  off(name, handler) {
    this.listeners.get(name)?.delete(handler);
  }
  emit(name, detail) {
    for (const handler of this.listeners.get(name) ?? []) handler(detail);
  }

  alive() {
    if (this.destroyed) throw new FcreplayError('the player has been destroyed', errorCodes.notLoaded, 'not loaded');
  }

  // Loads a module; resolves to its details or rejects with the library's
  // message. The player keeps the previous module when the new one fails.
  async load(data) {
    this.alive();
    const bytes = toBytes(data).slice();
    if (this.core.broken) {
      // The instance stopped on a trap: this player moves to a sound one.
      if (this.handle) this.core.destroy(this.handle);
      this.handle = 0;
      release(this.core);
      this.core = core();
    }
    const handle = this.core.create(bytes, this.sampleRate); // throws the library's message
    try {
      applySettings(this.core, handle, this.settings);
    } catch (error) {
      this.core.destroy(handle);
      throw error;
    }
    if (this.handle) this.core.destroy(this.handle);
    this.handle = handle;
    this.bytes = bytes;
    this.details = this.core.details(handle);
    this.last = null;
    if (this.node) await this.request({ type: 'load', bytes });
    return this.details;
  }

  loaded() {
    this.alive();
    if (!this.handle) throw new FcreplayError('no module loaded', errorCodes.notLoaded, 'not loaded');
  }

  // Renders the next `frames` frames of the player's own song (not the one
  // the worklet plays): interleaved stereo floats, fewer frames at the end.
  // They go into `target` when it is given (2 * frames floats at least),
  // else into a new array.
  render(frames, target) {
    this.loaded();
    checkNumber('render: frames', frames, 0, 0x7fffffff, true);
    if (target && target.length < 2 * frames) throw argumentError(`render: the target holds ${target.length} floats, ${2 * frames} are needed`);
    const result = target ?? new Float32Array(2 * frames);
    const block = 4096;
    let done = 0;
    while (done < frames) {
      const got = this.core.render(this.handle, Math.min(block, frames - done));
      const from = this.core.buffer >>> 2;
      result.set(this.core.floats.subarray(from, from + 2 * got), 2 * done);
      done += got;
      if (got === 0) break;
    }
    if (done === frames && !target) return result;
    return target ? result.subarray(0, 2 * done) : result.slice(0, 2 * done);
  }

  // The next `frames` frames as the mix and each channel as it sits in the
  // mix (interleaved stereo, the four adding up to the mix), in one pass.
  renderStems(frames) {
    this.loaded();
    checkNumber('renderStems: frames', frames, 0, 0x7fffffff, true);
    const mix = new Float32Array(2 * frames);
    const stems = [0, 1, 2, 3].map(() => new Float32Array(2 * frames));
    const c = this.core;
    let done = 0;
    while (done < frames) {
      const got = c.renderStems(this.handle, Math.min(4096, frames - done));
      if (got === 0) break;
      const f = c.floats;
      mix.set(f.subarray(c.buffer >>> 2, (c.buffer >>> 2) + 2 * got), 2 * done);
      for (let j = 0; j < channelCount; ++j) {
        const from = c.stemAt(j) >>> 2;
        stems[j].set(f.subarray(from, from + 2 * got), 2 * done);
      }
      done += got;
    }
    if (done === frames) return { mix, stems };
    return { mix: mix.slice(0, 2 * done), stems: stems.map((s) => s.slice(0, 2 * done)) };
  }

  // The song from its start, `seconds` of it or `{ passes }` whole passes,
  // with the player's settings: an AudioBuffer where there is one, else
  // { sampleRate, length, numberOfChannels, channels: [left, right] }.
  renderToBuffer(length) {
    this.loaded();
    let frames;
    if (typeof length === 'number') {
      checkNumber('renderToBuffer: seconds', length, 0, maxSeekSeconds);
      frames = Math.round(length * this.sampleRate);
    } else {
      const passes = checkNumber('renderToBuffer: passes', length?.passes ?? 1, 0, 1000, true);
      const span = this.core.duration(this.handle, passes);
      if (!span) throw new FcreplayError('renderToBuffer: the song does not end within an hour: give a length in seconds', errorCodes.outOfRange, 'out of range');
      frames = span.frames;
    }
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    const handle = this.core.create(this.bytes, this.sampleRate);
    try {
      applySettings(this.core, handle, { ...this.settings, repeatCount: -1 });
      let done = 0;
      while (done < frames) {
        const got = this.core.render(handle, Math.min(4096, frames - done));
        if (got === 0) break;
        const f = this.core.floats;
        const from = this.core.buffer >>> 2;
        for (let i = 0; i < got; ++i) {
          left[done + i] = f[from + 2 * i];
          right[done + i] = f[from + 2 * i + 1];
        }
        done += got;
      }
    } finally {
      this.core.destroy(handle);
    }
    if (typeof AudioBuffer === 'undefined') {
      return { sampleRate: this.sampleRate, length: frames, numberOfChannels: 2, channels: [left, right] };
    }
    const buffer = new AudioBuffer({ numberOfChannels: 2, length: Math.max(frames, 1), sampleRate: this.sampleRate });
    buffer.copyToChannel(left, 0);
    buffer.copyToChannel(right, 1);
    return buffer;
  }

  // The loop of the song from step 0: { ends, exact, introFrames,
  // loopFrames, introSeconds, loopSeconds, introPasses, loopPasses }.
  loop({ maxPasses = 16, capSeconds = 3600 } = {}) {
    this.loaded();
    checkNumber('loop: maxPasses', maxPasses, 1, 1000, true);
    checkNumber('loop: capSeconds', capSeconds, 1, 86400, true);
    return this.core.loop(this.handle, maxPasses, capSeconds);
  }

  // The module's samples, sample pack entries and waveforms with their bytes.
  sounds() {
    this.loaded();
    return this.core.sounds(this.handle);
  }

  // --- playing through the worklet ---
  async attach() {
    if (this.node) return this.node;
    if (!this.context) {
      if (typeof AudioContext === 'undefined') {
        throw new Error('playing needs an AudioContext (a page), render works anywhere');
      }
      this.context = new AudioContext({ sampleRate: this.sampleRate });
    }
    const context = this.context;
    if (!workletsAdded.has(context)) {
      let url = this.workletUrl;
      if (url === undefined) {
        blobUrl ??= URL.createObjectURL(new Blob([workletSource], { type: 'text/javascript' }));
        url = blobUrl;
      }
      workletsAdded.set(context, context.audioWorklet.addModule(url));
    }
    await workletsAdded.get(context);
    this.alive();
    if (this.node) return this.node;
    const node = new AudioWorkletNode(context, 'fcreplay', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { wasm: wasmBytes, settings: this.settings, scopes: this.scopes },
    });
    node.port.onmessage = (event) => this.message(event.data);
    node.onprocessorerror = () => this.emit('error', { message: 'the audio worklet stopped' });
    this.node = node;
    if (this.bytes) await this.request({ type: 'load', bytes: this.bytes });
    return node;
  }

  message(data) {
    if (data.type === 'reply') {
      const request = this.requests.get(data.id);
      this.requests.delete(data.id);
      if (!request) return;
      if (data.error) request.reject(new FcreplayError(data.error.message, data.error.code ?? errorCodes.invalidArgument, data.error.status));
      else request.resolve(data.value);
      return;
    }
    if (data.type === 'position' || data.type === 'ended') this.last = data.detail;
    if (data.type === 'error') this.emit('error', { message: data.message });
    else this.emit(data.type, data.detail);
  }

  request(message, transfer) {
    const id = this.nextRequest++;
    return new Promise((resolve, reject) => {
      this.requests.set(id, { resolve, reject });
      this.node.port.postMessage({ ...message, id }, transfer ?? []);
    });
  }

  // Tells the worklet, when there is one; resolves when it has taken it.
  async tell(message) {
    if (this.node) return this.request(message);
    return undefined;
  }

  // Connects the player's output to `destination` (an AudioNode; by default
  // the context's destination). play() connects to the context's
  // destination unless connect() or disconnect() has been called.
  async connect(destination) {
    this.alive();
    const node = await this.attach();
    this.destination = destination ?? this.context.destination;
    node.connect(this.destination);
    return this;
  }

  // Disconnects the output; play() leaves it so until connect() is called.
  disconnect() {
    this.destination = null;
    this.node?.disconnect();
  }

  // Starts or goes on playing. Called inside a click, it also resumes a
  // context the browser has suspended.
  async play() {
    this.loaded();
    // An offline context starts with its rendering, not with resume.
    const resumed = !isOffline(this.context) && this.context?.state === 'suspended' ? this.context.resume() : null;
    if (!this.node) await this.attach();
    if (this.destination === undefined) await this.connect();
    await this.tell({ type: 'play' });
    if (resumed) await resumed;
  }
  async pause() {
    this.alive();
    await this.tell({ type: 'pause' });
  }
  // Stops and goes back to the start of the song.
  async stop() {
    this.loaded();
    if (this.node) await this.tell({ type: 'stop' });
    else this.core.restart(this.handle, 0);
  }

  // Goes to song time `seconds` (from the start of the song, 0 to 86400).
  // With a worklet the sound falls silent while the worklet seeks, a slice
  // per render quantum, and the promise resolves when the sound is there;
  // without one the player's own song (render) goes there at once.
  async seek(seconds) {
    this.loaded();
    // Times past the range go to the library, which refuses them with its
    // own message (and the range).
    if (!(typeof seconds === 'number' && seconds >= 0 && seconds < 1e12)) checkNumber('seek', seconds, 0, maxSeekSeconds);
    const frame = this.core.frameOf(this.handle, seconds);
    if (!this.node) {
      this.core.seekFrame(this.handle, frame);
      return;
    }
    this.lastSeek = await this.request({ type: 'seek', frame });
  }
  // Goes to where the song first reaches track step `step`.
  async seekStep(step) {
    this.loaded();
    checkNumber('seekStep', step, 0, this.details.steps - 1, true);
    if (!this.node) this.core.seekStep(this.handle, step);
    else await this.request({ type: 'seekStep', step });
  }

  async set(name, value) {
    this.alive();
    const checked = checks[name](value);
    if (this.handle) applySettings(this.core, this.handle, { [name]: checked });
    this.settings[name] = checked;
    await this.tell({ type: 'set', name, value: checked });
  }
  setRepeatCount(n) {
    return this.set('repeatCount', n);
  }
  setModel(model) {
    return this.set('model', model);
  }
  setLed(on) {
    return this.set('led', on);
  }
  setStereo(percent) {
    return this.set('stereo', percent);
  }
  setVolume(percent) {
    return this.set('volume', percent);
  }
  setMuteMask(mask) {
    return this.set('muteMask', mask);
  }
  // Mutes (on true) or unmutes channel 0-3.
  async mute(channel, on = true) {
    checkNumber('mute: channel', channel, 0, channelCount - 1, true);
    const bit = 1 << channel;
    return this.setMuteMask(on ? this.settings.muteMask | bit : this.settings.muteMask & ~bit);
  }
  // Plays channel 0-3 alone; solo(null) plays all four again.
  async solo(channel) {
    if (channel === null || channel === undefined) return this.setMuteMask(0);
    checkNumber('solo: channel', channel, 0, channelCount - 1, true);
    return this.setMuteMask(0xf & ~(1 << channel));
  }
  muted(channel) {
    return (this.settings.muteMask & (1 << channel)) !== 0;
  }

  // The position heard: with a worklet, its last report moved on by the
  // context's clock while it plays; without one, the player's own song.
  position() {
    this.loaded();
    if (!this.node) return this.core.position(this.handle);
    const last = this.last;
    if (!last) return { pass: 0, step: 0, row: -1, tick: 0, speed: 0, frames: 0, seconds: 0 };
    const { time, playing, seeking, ...position } = last;
    if (playing && this.context) {
      const frames = position.frames + Math.max(0, Math.round((this.context.currentTime - time) * this.sampleRate));
      // Not past the next report's point: the report after it tells the rest.
      const ahead = Math.min(frames, position.frames + Math.round(this.sampleRate / 10));
      position.frames = ahead;
      position.seconds = ahead / this.sampleRate;
    }
    return position;
  }
  // The channels of the player's own song (render).
  channels() {
    this.loaded();
    return [0, 1, 2, 3].map((j) => this.core.channel(this.handle, j));
  }
  ended() {
    return this.handle ? this.core.ended(this.handle) : true;
  }

  // The worklet's heap in use, in bytes (for leak checks); 0 without one.
  async workletHeapInUse() {
    return this.node ? this.request({ type: 'heap' }) : 0;
  }

  // Frees the player, in this thread and in the worklet.
  async destroy() {
    if (this.destroyed) return;
    this.destroyed = true;
    if (this.node) {
      const node = this.node;
      await this.request({ type: 'destroy' }).catch(() => {});
      node.disconnect();
      node.port.onmessage = null;
      node.port.close();
      this.node = null;
    }
    if (this.handle) this.core.destroy(this.handle);
    this.handle = 0;
    release(this.core);
    this.bytes = null;
    this.listeners.clear();
    for (const { reject } of this.requests.values()) reject(new FcreplayError('the player has been destroyed', errorCodes.notLoaded, 'not loaded'));
    this.requests.clear();
  }
}

// A player. Options: context (an AudioContext or OfflineAudioContext to play
// in), sampleRate (without a context), model ('exact', 'a500', 'a1200'), led,
// stereo (0-100), volume (0-400), repeatCount (-1: for ever), scopes (send
// channel samples with the channels event; default true), wasm (fcreplay.wasm
// as bytes, a URL or a Response, for sites that host it themselves),
// workletUrl (dist/worklet.js where the site hosts it, instead of a Blob).
export async function createPlayer(options = {}) {
  await loadWasm(options.wasm);
  const player = new Player(options);
  if (player.context) await player.attach();
  return player;
}
