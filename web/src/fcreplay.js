// fcreplay in JavaScript: Amiga Future Composer modules rendered by the
// library compiled to WebAssembly, in a page (through an AudioWorklet) and in
// Node (render only).
import { Core, applySettings, channelCount, models } from './core.js';

export { models, channelCount };

const wasmUrl = new URL('../dist/fcreplay.wasm', import.meta.url);
const workletUrl = new URL('./worklet.js', import.meta.url);
const isNode = typeof process === 'object' && process.versions?.node !== undefined;

let wasmBytes = null; // the module's bytes, also sent to the worklet
let wasmModule = null;
let sharedCore = null; // one instance for every player of this thread
const workletsAdded = new WeakMap(); // context -> promise of addModule

async function loadWasm(source) {
  if (wasmModule) return;
  let bytes = source;
  if (!bytes) {
    if (isNode) {
      const { readFile } = await import('node:fs/promises');
      bytes = await readFile(wasmUrl);
    } else {
      const response = await fetch(wasmUrl);
      if (!response.ok) throw new Error(`fcreplay.wasm: ${response.status} ${response.statusText}`);
      bytes = await response.arrayBuffer();
    }
  }
  bytes = new Uint8Array(bytes instanceof ArrayBuffer ? bytes : bytes.buffer.slice(
    bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  wasmModule = await WebAssembly.compile(bytes);
  wasmBytes = bytes;
}

function core() {
  if (!sharedCore) sharedCore = new Core(wasmModule);
  return sharedCore;
}

function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('load: an ArrayBuffer or Uint8Array is needed');
}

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
  const data = toBytes(bytes);
  return core().probe(data, fileSize ?? data.length);
}

// The main thread's heap in use, in bytes (for leak checks).
export function heapInUse() {
  return sharedCore ? sharedCore.heapInUse() : 0;
}

class Player {
  constructor(options) {
    this.context = options.context ?? null;
    this.sampleRate = this.context ? this.context.sampleRate : options.sampleRate ?? 44100;
    if (!core().supportsRate(this.sampleRate)) {
      throw new RangeError(`fcreplay cannot render at ${this.sampleRate} Hz`);
    }
    this.settings = {
      repeatCount: options.repeatCount ?? -1,
      model: options.model ?? 'exact',
      led: options.led ?? false,
      stereo: options.stereo ?? 100,
      volume: options.volume ?? 100,
      muteMask: 0,
    };
    this.scopes = options.scopes ?? true;
    this.core = core();
    this.handle = 0;
    this.bytes = null;
    this.details = null;
    this.node = null;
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
    if (this.destroyed) throw new Error('the player has been destroyed');
  }

  // Loads a module; resolves to its details or rejects with the library's
  // message. The player keeps the previous module when the new one fails.
  async load(data) {
    this.alive();
    const bytes = toBytes(data).slice();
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
    if (this.node) await this.request({ type: 'load', bytes });
    return this.details;
  }

  loaded() {
    this.alive();
    if (!this.handle) throw new Error('no module loaded');
  }

  // Renders the next `frames` frames of the player's own song (not the one
  // the worklet plays): interleaved stereo floats, fewer frames at the end.
  // They go into `target` when it is given (2 * frames floats at least),
  // else into a new array.
  render(frames, target) {
    this.loaded();
    if (target && target.length < 2 * frames) throw new RangeError('render: the target is too short');
    const result = target ?? new Float32Array(2 * frames);
    const block = 4096;
    let done = 0;
    while (done < frames) {
      const got = this.core.render(this.handle, Math.min(block, frames - done));
      const from = this.core.buffer >> 2;
      result.set(this.core.floats.subarray(from, from + 2 * got), 2 * done);
      done += got;
      if (got === 0) break;
    }
    if (done === frames && !target) return result;
    return target ? result.subarray(0, 2 * done) : result.slice(0, 2 * done);
  }

  // The song from its start, `seconds` of it or `{ passes }` whole passes,
  // with the player's settings, as an AudioBuffer of the context.
  renderToBuffer(length) {
    this.loaded();
    let frames;
    if (typeof length === 'number') {
      frames = Math.round(length * this.sampleRate);
    } else {
      const passes = length?.passes ?? 1;
      const span = this.core.duration(this.handle, passes);
      if (!span) throw new RangeError('the song does not end: give a length in seconds');
      frames = span.frames;
    }
    const handle = this.core.create(this.bytes, this.sampleRate);
    const samples = new Float32Array(2 * frames);
    try {
      applySettings(this.core, handle, { ...this.settings, repeatCount: -1 });
      let done = 0;
      while (done < frames) {
        const got = this.core.render(handle, Math.min(4096, frames - done));
        if (got === 0) break;
        const from = this.core.buffer >> 2;
        samples.set(this.core.floats.subarray(from, from + 2 * got), 2 * done);
        done += got;
      }
    } finally {
      this.core.destroy(handle);
    }
    const options = { numberOfChannels: 2, length: Math.max(frames, 1), sampleRate: this.sampleRate };
    const buffer = this.context ? this.context.createBuffer(2, options.length, options.sampleRate)
      : new AudioBuffer(options);
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    for (let i = 0; i < frames; ++i) {
      left[i] = samples[2 * i];
      right[i] = samples[2 * i + 1];
    }
    return buffer;
  }

  // --- playing through the worklet ---
  async attach() {
    if (this.node) return this.node;
    if (!this.context) {
      if (isNode || typeof AudioContext === 'undefined') {
        throw new Error('playing needs an AudioContext (a page), render works anywhere');
      }
      this.context = new AudioContext({ sampleRate: this.sampleRate });
    }
    const context = this.context;
    if (!workletsAdded.has(context)) workletsAdded.set(context, context.audioWorklet.addModule(workletUrl));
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
      if (data.error) request.reject(new Error(data.error));
      else request.resolve(data.value);
      return;
    }
    if (data.type === 'error') this.emit('error', { message: data.message });
    else this.emit(data.type, data.detail);
  }

  request(message) {
    const id = this.nextRequest++;
    return new Promise((resolve, reject) => {
      this.requests.set(id, { resolve, reject });
      this.node.port.postMessage({ ...message, id });
    });
  }

  // Tells the worklet, when there is one; resolves when it has taken it.
  async tell(message) {
    if (this.node) await this.request(message);
  }

  // Connects the player's output to `destination` (an AudioNode; by default
  // the context's destination).
  async connect(destination) {
    this.alive();
    const node = await this.attach();
    node.connect(destination ?? this.context.destination);
    return this;
  }

  disconnect() {
    this.node?.disconnect();
  }

  // Starts or goes on playing. Called inside a click, it also resumes a
  // context the browser has suspended.
  async play() {
    this.loaded();
    // An offline context starts with its rendering, not with resume.
    const offline = typeof OfflineAudioContext !== 'undefined' && this.context instanceof OfflineAudioContext;
    const resumed = !offline && this.context?.state === 'suspended' ? this.context.resume() : null;
    if (!this.node) await this.connect();
    await this.tell({ type: 'play' });
    if (resumed) await resumed;
  }
  async pause() {
    await this.tell({ type: 'pause' });
  }
  // Stops and goes back to the start of the song.
  async stop() {
    this.loaded();
    this.core.restart(this.handle, 0);
    await this.tell({ type: 'stop' });
  }
  // Goes to song time `seconds` (from the start of the song).
  async seek(seconds) {
    this.loaded();
    if (!this.core.seek(this.handle, seconds)) throw new RangeError('seek: out of range');
    await this.tell({ type: 'seek', seconds });
  }
  // Goes to where the song first reaches track step `step`.
  async seekStep(step) {
    this.loaded();
    if (!this.core.seekStep(this.handle, step)) throw new RangeError('seekStep: out of range');
    await this.tell({ type: 'seekStep', step });
  }

  async set(name, value, apply) {
    this.alive();
    if (this.handle) apply(this.handle, value);
    this.settings[name] = value;
    await this.tell({ type: 'set', name, value });
  }
  setRepeatCount(n) {
    return this.set('repeatCount', n, (h, v) => this.core.setRepeatCount(h, v));
  }
  setModel(model) {
    if (!models.includes(model)) throw new RangeError(`model: one of ${models.join(', ')}`);
    return this.set('model', model, (h, v) => this.core.setModel(h, v));
  }
  setLed(on) {
    return this.set('led', !!on, (h, v) => this.core.setLed(h, v));
  }
  setStereo(percent) {
    return this.set('stereo', percent, (h, v) => this.core.setStereo(h, v));
  }
  setVolume(percent) {
    return this.set('volume', percent, (h, v) => this.core.setVolume(h, v));
  }
  setMuteMask(mask) {
    return this.set('muteMask', mask, (h, v) => this.core.setMuteMask(h, v));
  }
  // Mutes (on true) or unmutes channel 0-3.
  mute(channel, on = true) {
    if (!(channel >= 0 && channel < channelCount)) throw new RangeError('mute: channel 0-3');
    const bit = 1 << channel;
    return this.setMuteMask(on ? this.settings.muteMask | bit : this.settings.muteMask & ~bit);
  }
  // Plays channel 0-3 alone; solo(null) plays all four again.
  solo(channel) {
    if (channel === null || channel === undefined) return this.setMuteMask(0);
    if (!(channel >= 0 && channel < channelCount)) throw new RangeError('solo: channel 0-3');
    return this.setMuteMask(0xf & ~(1 << channel));
  }
  muted(channel) {
    return (this.settings.muteMask & (1 << channel)) !== 0;
  }

  // Position and channels of the player's own song (render), at once.
  position() {
    this.loaded();
    return this.core.position(this.handle);
  }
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
    if (this.node) {
      await this.request({ type: 'destroy' });
      this.node.disconnect();
      this.node.port.onmessage = null;
      this.node.port.close();
      this.node = null;
    }
    if (this.handle) this.core.destroy(this.handle);
    this.handle = 0;
    this.bytes = null;
    this.destroyed = true;
    this.listeners.clear();
  }
}

// A player. Options: context (an AudioContext or OfflineAudioContext to play
// in), sampleRate (without a context), model ('exact', 'a500', 'a1200'), led,
// stereo (0-100), volume (0-400), repeatCount (-1: for ever), scopes (send
// channel samples with the channels event; default true), wasm (the bytes of
// fcreplay.wasm, when they are not beside this file).
export async function createPlayer(options = {}) {
  await loadWasm(options.wasm);
  const player = new Player(options);
  if (player.context) await player.attach();
  return player;
}
