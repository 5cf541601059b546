// The library's C API in a WebAssembly instance, shared by the page's main
// thread, Node and the audio worklet. One Core holds one instance (its own
// memory) and any number of players in it; nothing here needs a browser.

const errorSize = 260;
const positionSize = 32;
const channelSize = 24;
const lengthSize = 24;
const detailsSize = 276;
const damageSize = 272;
// The scratch block: one of each of the structures above, 8-byte aligned.
const scratchSize = 1024;
// Song time a seek reaches, in seconds (the library refuses beyond it).
export const maxSeekSeconds = 24 * 3600;

export const defaultSampleRate = 44100;
export const channelCount = 4;
export const models = ['exact', 'a500', 'a1200'];
const variants = ['none', 'smod', 'fc14'];
const sections = ['header', 'trackTable', 'patterns', 'freqSeqs', 'volSeqs', 'samples', 'waveforms'];

function text(bytes, at, size) {
  let end = at;
  while (end < at + size && bytes[end] !== 0) ++end;
  const slice = bytes.slice(at, end);
  if (typeof TextDecoder !== 'undefined') return new TextDecoder().decode(slice);
  // The audio worklet's scope has no TextDecoder: UTF-8 by hand.
  const latin = String.fromCharCode(...slice);
  try {
    return decodeURIComponent(escape(latin));
  } catch {
    return latin;
  }
}

// An error of the library: its status code (FCREPLAY_ERROR_..., negative),
// the code's name ("invalid argument", ...) and its message.
export class FcreplayError extends Error {
  constructor(message, code, status) {
    super(message);
    this.name = 'FcreplayError';
    this.code = code;
    this.status = status ?? '';
  }
}

export const errorCodes = {
  file: -1, noMemory: -2, notModule: -3, tooLarge: -4, invalidArgument: -5,
  outOfRange: -6, notLoaded: -7, noTrackStep: -8,
};

// A trap of the module (out of memory: the library cannot throw) as an error.
function trapped(error) {
  return error instanceof WebAssembly.RuntimeError;
}

export class Core {
  // `module`: a compiled WebAssembly.Module of fcreplay.wasm.
  constructor(module) {
    this.instance = new WebAssembly.Instance(module, {});
    this.api = this.instance.exports;
    this.api._initialize();
    this.scratch = this.api.web_alloc(scratchSize) >>> 0;
    this.buffer = 0;
    this.bufferFrames = 0;
    this.stems = 0; // the stems block: 4 pointers, then 4 channels of stereo floats
    this.stemsFrames = 0;
    this.rates = new Map(); // player -> its output rate
    // After a trap the library's heap may hold the pieces of the call that
    // stopped: the instance takes no more players and goes with its last one.
    this.broken = false;
  }

  // Runs `f`; a trap marks the instance broken and becomes an out-of-memory error.
  guard(f) {
    try {
      return f();
    } catch (error) {
      if (!trapped(error)) throw error;
      this.broken = true;
      throw new FcreplayError(`out of memory (the WebAssembly module stopped: ${error.message})`,
        errorCodes.noMemory, 'out of memory');
    }
  }

  statusText(code) {
    return text(this.bytes, this.api.fcreplay_status_text(code) >>> 0, 64);
  }

  // An FcreplayError for status `code`, with the library's last message of
  // `player` when it has one.
  error(code, what, player = 0) {
    const status = this.statusText(code);
    const last = player && this.api.fcreplay_last_error ? text(this.bytes, this.api.fcreplay_last_error(player) >>> 0, 256) : '';
    return new FcreplayError(`${what}: ${last || status}`, code, status);
  }

  // Whether players of this build render at `hz` frames per second.
  supportsRate(hz) {
    if (hz === defaultSampleRate) return true;
    return this.api.fcreplay_set_sample_rate !== undefined && hz >= 8000 && hz <= 192000;
  }

  // Views of the memory, made again when it has grown.
  get bytes() {
    const memory = this.api.memory.buffer;
    if (this._bytes?.buffer !== memory) {
      this._bytes = new Uint8Array(memory);
      this._view = new DataView(memory);
      this._floats = new Float32Array(memory);
    }
    return this._bytes;
  }
  get view() {
    this.bytes;
    return this._view;
  }
  get floats() {
    this.bytes;
    return this._floats;
  }

  version() {
    return text(this.bytes, this.api.fcreplay_version_string() >>> 0, 32);
  }

  // The library's probe of the first bytes of a file (`data`, Uint8Array) and
  // the file's size (0 when unknown): { variant, confidence }.
  probe(data, fileSize) {
    const at = this.alloc(data.length);
    try {
      this.bytes.set(data, at);
      // The result comes back through memory the caller provides.
      this.guard(() => this.api.fcreplay_probe(this.scratch, at, data.length, BigInt(fileSize)));
    } finally {
      this.api.web_free(at);
    }
    return {
      variant: variants[this.view.getInt32(this.scratch, true)] ?? 'none',
      confidence: this.view.getInt32(this.scratch + 4, true),
    };
  }

  // A player for the module image `data` (Uint8Array); throws an Error with
  // the library's message when it is not a module it can play.
  create(data, rate = defaultSampleRate) {
    if (!this.supportsRate(rate)) throw new RangeError(`no output rate of ${rate} Hz in this build`);
    const at = this.alloc(data.length);
    let player = 0;
    try {
      this.bytes.set(data, at);
      player = this.guard(() => this.api.fcreplay_create_from_memory(at, data.length, this.scratch));
    } finally {
      this.api.web_free(at);
    }
    if (!player) {
      const code = this.view.getInt32(this.scratch, true);
      throw new FcreplayError(text(this.bytes, this.scratch + 4, 256), code, this.statusText(code));
    }
    const status = rate === defaultSampleRate ? 0 : this.api.fcreplay_set_sample_rate(player, rate);
    if (status !== 0) {
      this.api.fcreplay_destroy(player);
      throw this.error(status, `sample rate ${rate} Hz`);
    }
    this.rates.set(player, rate);
    return player;
  }

  // `size` bytes of the heap; an out-of-memory error when there is no room.
  alloc(size) {
    // Addresses and sizes are the module's unsigned 32-bit numbers.
    const at = this.api.web_alloc(Math.max(size, 1)) >>> 0;
    if (!at) throw new FcreplayError(`out of memory (${size} bytes)`, errorCodes.noMemory, 'out of memory');
    return at;
  }

  // Players alive in this instance.
  get players() {
    return this.rates.size;
  }

  rate(player) {
    return this.rates.get(player) ?? defaultSampleRate;
  }

  destroy(player) {
    this.rates.delete(player);
    this.api.fcreplay_destroy(player);
  }

  // The output block for render: room for `frames` stereo frames.
  reserve(frames) {
    if (frames > this.bufferFrames) {
      if (this.buffer) this.api.web_free(this.buffer);
      this.buffer = 0;
      this.bufferFrames = 0;
      this.buffer = this.alloc(frames * 8);
      this.bufferFrames = frames;
    }
    return this.buffer;
  }

  // The stems block: room for `frames` stereo frames of each channel, at
  // floats[stemAt(j) / 4 ...].
  reserveStems(frames) {
    if (frames > this.stemsFrames) {
      if (this.stems) this.api.web_free(this.stems);
      this.stems = 0;
      this.stemsFrames = 0;
      this.stems = this.alloc(16 + 4 * frames * 8);
      this.stemsFrames = frames;
      for (let j = 0; j < channelCount; ++j) this.view.setUint32(this.stems + 4 * j, this.stemAt(j), true);
    }
    return this.stems;
  }
  stemAt(j) {
    return this.stems + 16 + j * this.stemsFrames * 8;
  }

  // Renders up to `frames` frames into the output block; returns the frames
  // rendered. The samples are at floats[buffer / 4 ...].
  render(player, frames) {
    this.reserve(frames);
    return this.guard(() => this.api.fcreplay_render_float(player, this.buffer, frames));
  }

  // The same with each channel beside the mix, in the stems block.
  renderStems(player, frames) {
    this.reserve(frames);
    this.reserveStems(frames);
    return this.guard(() => this.api.fcreplay_render_stems_float(player, this.buffer, this.stems, frames));
  }

  position(player) {
    const s = this.scratch;
    this.api.fcreplay_get_position(player, s);
    const v = this.view;
    const frames = Number(v.getBigUint64(s, true));
    return {
      pass: v.getUint32(s + 12, true),
      step: v.getUint32(s + 16, true),
      row: v.getInt32(s + 20, true),
      tick: v.getUint32(s + 8, true),
      speed: v.getUint32(s + 24, true),
      frames,
      seconds: frames / this.rate(player),
    };
  }

  channel(player, j) {
    const s = this.scratch;
    this.api.fcreplay_get_channel(player, j, s);
    const v = this.view;
    return {
      period: v.getUint16(s, true),
      volume: v.getUint16(s + 2, true),
      note: v.getUint8(s + 4),
      mute: v.getUint8(s + 5) !== 0,
      sound: v.getInt32(s + 8, true),
      instrument: v.getInt32(s + 12, true),
      step: v.getUint32(s + 16, true),
      row: v.getInt32(s + 20, true),
    };
  }

  // Length of the first pass from step 0 (null when it does not end within
  // an hour).
  duration(player, passes = 1) {
    const s = this.scratch;
    this.api.fcreplay_get_duration(player, passes, 3600, s);
    const v = this.view;
    if (v.getInt32(s, true) === 0) return null;
    return { frames: Number(v.getBigUint64(s + 8, true)), seconds: v.getFloat64(s + 16, true) };
  }

  details(player) {
    const s = this.scratch;
    this.api.fcreplay_get_details(player, s);
    const v = this.view;
    const samples = [];
    for (let k = 0; k < 10; ++k) {
      const at = s + 32 + 8 * k;
      samples.push({
        length: v.getUint16(at, true),
        repeatOffset: v.getUint16(at + 2, true),
        repeatLength: v.getUint16(at + 4, true),
        pack: v.getUint8(at + 6) !== 0,
      });
    }
    const details = {
      variant: variants[v.getInt32(s, true)] ?? 'none',
      fileSize: v.getUint32(s + 4, true),
      steps: v.getUint32(s + 8, true),
      patterns: v.getUint32(s + 20, true),
      freqSeqs: v.getUint32(s + 24, true),
      volSeqs: v.getUint32(s + 28, true),
      samples,
      waveforms: v.getUint32(s + 272, true),
      damage: [],
    };
    const count = this.api.fcreplay_damage_count(player);
    for (let k = 0; k < count; ++k) {
      this.api.fcreplay_get_damage(player, k, s);
      details.damage.push({
        section: sections[v.getInt32(s, true)],
        bytesMissing: Number(v.getBigUint64(s + 8, true)),
        text: text(this.bytes, s + 16, 256),
      });
    }
    const pass = this.duration(player);
    details.duration = pass ? pass.seconds : null;
    details.durationFrames = pass ? pass.frames : null;
    return details;
  }

  // The loop of the song from step 0: where it starts and how long it is.
  loop(player, maxPasses = 16, capSeconds = 3600) {
    const s = this.scratch;
    this.guard(() => this.api.fcreplay_get_loop(player, 0, maxPasses, capSeconds, s));
    const v = this.view;
    const rate = this.rate(player);
    const introFrames = Number(v.getBigUint64(s + 8, true));
    const loopFrames = Number(v.getBigUint64(s + 16, true));
    return {
      ends: v.getUint8(s) !== 0,
      exact: v.getUint8(s + 1) !== 0,
      introFrames,
      loopFrames,
      introSeconds: introFrames / rate,
      loopSeconds: loopFrames / rate,
      introPasses: v.getUint32(s + 24, true),
      loopPasses: v.getUint32(s + 28, true),
    };
  }

  // The module's sample data: samples, sample pack entries and waveforms,
  // each with a copy of its bytes (8-bit signed).
  sounds(player) {
    const s = this.scratch;
    const count = this.api.fcreplay_sound_count(player);
    const sounds = [];
    for (let k = 0; k < count; ++k) {
      this.api.fcreplay_get_sound(player, k, s);
      const v = this.view;
      const at = v.getUint32(s + 16, true);
      const size = v.getUint32(s + 20, true);
      sounds.push({
        sound: v.getUint32(s, true),
        packEntry: v.getInt32(s + 4, true),
        builtIn: v.getUint8(s + 8) !== 0,
        offset: v.getUint32(s + 12, true),
        bytes: new Int8Array(this.bytes.slice(at, at + size).buffer),
        declaredBytes: v.getUint32(s + 24, true),
        repeatOffset: v.getUint32(s + 28, true),
        repeatBytes: v.getUint32(s + 32, true),
      });
    }
    return sounds;
  }

  // Settings; each throws an FcreplayError for a value the library refuses.
  check(status, what) {
    if (status !== 0) throw this.error(status, what);
  }
  setRepeatCount(player, n) {
    this.check(this.api.fcreplay_set_repeat_count(player, n), 'repeat count');
  }
  setModel(player, model) {
    const index = typeof model === 'number' ? model : models.indexOf(model);
    this.check(this.api.fcreplay_set_render_model(player, index), 'model');
  }
  setLed(player, on) {
    this.check(this.api.fcreplay_set_led_filter(player, on ? 1 : 0), 'led');
  }
  setStereo(player, percent) {
    this.check(this.api.fcreplay_set_stereo(player, percent), 'stereo');
  }
  setVolume(player, percent) {
    this.check(this.api.fcreplay_set_volume(player, percent), 'volume');
  }
  setMuteMask(player, mask) {
    this.check(this.api.fcreplay_set_mute_mask(player, mask), 'mute');
  }
  muteMask(player) {
    return this.api.fcreplay_get_mute_mask(player);
  }
  ended(player) {
    return this.api.fcreplay_ended(player) !== 0;
  }
  restart(player, step = 0) {
    this.check(this.guard(() => this.api.fcreplay_restart(player, step)), `restart at step ${step}`);
  }
  // The frame of song time `seconds` at the player's rate.
  frameOf(player, seconds) {
    return Math.round(seconds * this.rate(player));
  }
  seekFrame(player, frame) {
    const status = this.guard(() => this.api.fcreplay_seek_frame(player, BigInt(frame)));
    if (status !== 0) throw this.seekError(status, player);
  }
  // The library's message of a refused seek, with the range it takes.
  seekError(status, player) {
    const error = this.error(status, 'seek', player);
    error.message += ` (a seek takes 0 to ${maxSeekSeconds} s)`;
    return error;
  }
  seekStep(player, step) {
    const status = this.guard(() => this.api.fcreplay_seek_step(player, step));
    if (status !== 0) throw this.error(status, `seekStep(${step})`, player);
  }
  // A seek in slices: seekBegin, then seekContinue until it says done.
  seekBegin(player, frame) {
    const status = this.guard(() => this.api.fcreplay_seek_begin(player, BigInt(frame)));
    if (status < 0) throw this.seekError(status, player);
  }
  // One slice of the seek begun: at most `frames` frames of song time; true when done.
  seekContinue(player, frames) {
    const status = this.guard(() => this.api.fcreplay_seek_continue(player, BigInt(Math.max(1, frames))));
    if (status < 0) throw this.error(status, 'seek', player);
    return status === 1;
  }
  // The most memory one player's checkpoints take, made at once, so that no
  // later seek allocates.
  setCheckpointBudget(player, bytes) {
    const status = this.guard(() => this.api.fcreplay_set_checkpoint_budget(player, bytes));
    if (status !== 0) throw this.error(status, `checkpoint budget ${bytes}`, player);
    const reserved = this.guard(() => this.api.fcreplay_reserve_checkpoints(player));
    if (reserved !== 0) throw this.error(reserved, 'checkpoints', player);
  }
  // The stems' buffers of the library, made now rather than at the first stems render.
  reserveLibraryStems(player) {
    const status = this.guard(() => this.api.fcreplay_reserve_stems(player));
    if (status !== 0) throw this.error(status, 'stems', player);
  }
  // The bytes `player` holds on the heap.
  memoryUse(player) {
    return this.api.fcreplay_memory_use(player) >>> 0;
  }
  // The heap's bytes in use (the library's size_t, unsigned), and the
  // memory's size (for checks that nothing leaks).
  heapInUse() {
    return this.api.web_heap_in_use() >>> 0;
  }
  memorySize() {
    return this.api.memory.buffer.byteLength;
  }
}

// Applies the settings object of createPlayer to `player`.
export function applySettings(core, player, settings) {
  if (settings.repeatCount !== undefined) core.setRepeatCount(player, settings.repeatCount);
  if (settings.model !== undefined) core.setModel(player, settings.model);
  if (settings.led !== undefined) core.setLed(player, settings.led);
  if (settings.stereo !== undefined) core.setStereo(player, settings.stereo);
  if (settings.volume !== undefined) core.setVolume(player, settings.volume);
  if (settings.muteMask !== undefined) core.setMuteMask(player, settings.muteMask);
}
