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

export const sampleRate = 44100;
export const channelCount = 4;
export const models = ['exact', 'a500', 'a1200'];
const variants = ['none', 'smod', 'fc14'];
const sections = ['header', 'trackTable', 'patterns', 'freqSeqs', 'volSeqs', 'samples', 'waveforms'];

function text(bytes, at, size) {
  let end = at;
  while (end < at + size && bytes[end] !== 0) ++end;
  return new TextDecoder().decode(bytes.slice(at, end));
}

export class Core {
  // `module`: a compiled WebAssembly.Module of fcreplay.wasm.
  constructor(module) {
    this.instance = new WebAssembly.Instance(module, {});
    this.api = this.instance.exports;
    this.api._initialize();
    this.scratch = this.api.web_alloc(scratchSize);
    this.buffer = 0;
    this.bufferFrames = 0;
    this.rates = new Map(); // player -> its output rate
  }

  // Whether players of this build render at `hz` frames per second.
  supportsRate(hz) {
    if (hz === sampleRate) return true;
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
    return text(this.bytes, this.api.fcreplay_version_string(), 32);
  }

  // The library's probe of the first bytes of a file (`data`, Uint8Array) and
  // the file's size (0 when unknown): { variant, confidence }.
  probe(data, fileSize) {
    const at = this.api.web_alloc(Math.max(data.length, 1));
    if (!at) throw new Error('out of memory');
    this.bytes.set(data, at);
    // The result comes back through memory the caller provides.
    this.api.fcreplay_probe(this.scratch, at, data.length, BigInt(fileSize));
    this.api.web_free(at);
    return {
      variant: variants[this.view.getInt32(this.scratch, true)] ?? 'none',
      confidence: this.view.getInt32(this.scratch + 4, true),
    };
  }

  // A player for the module image `data` (Uint8Array); throws an Error with
  // the library's message when it is not a module it can play.
  create(data, rate = sampleRate) {
    if (!this.supportsRate(rate)) throw new RangeError(`no output rate of ${rate} Hz in this build`);
    const at = this.api.web_alloc(Math.max(data.length, 1));
    if (!at) throw new Error('out of memory');
    this.bytes.set(data, at);
    const player = this.api.fcreplay_create_from_memory(at, data.length, this.scratch);
    this.api.web_free(at);
    if (!player) {
      const error = new Error(text(this.bytes, this.scratch + 4, 256));
      error.code = this.view.getInt32(this.scratch, true);
      throw error;
    }
    if (rate !== sampleRate && this.api.fcreplay_set_sample_rate(player, rate) !== 0) {
      this.api.fcreplay_destroy(player);
      throw new RangeError(`no output rate of ${rate} Hz`);
    }
    this.rates.set(player, rate);
    return player;
  }

  rate(player) {
    return this.rates.get(player) ?? sampleRate;
  }

  destroy(player) {
    this.rates.delete(player);
    this.api.fcreplay_destroy(player);
  }

  // The output block for render: room for `frames` stereo frames.
  reserve(frames) {
    if (frames > this.bufferFrames) {
      if (this.buffer) this.api.web_free(this.buffer);
      this.buffer = this.api.web_alloc(frames * 8);
      if (!this.buffer) throw new Error('out of memory');
      this.bufferFrames = frames;
    }
    return this.buffer;
  }

  // Renders up to `frames` frames into the output block; returns the frames
  // rendered. The samples are at floats[buffer / 4 ...].
  render(player, frames) {
    this.reserve(frames);
    return this.api.fcreplay_render_float(player, this.buffer, frames);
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

  // Settings; each throws a RangeError for a value the library refuses.
  check(status, what) {
    if (status !== 0) throw new RangeError(`${what}: value out of range`);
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
    return this.api.fcreplay_restart(player, step) === 0;
  }
  seek(player, seconds) {
    return this.seekFrame(player, seconds * this.rate(player));
  }
  seekFrame(player, frame) {
    return this.api.fcreplay_seek_frame(player, BigInt(Math.max(0, Math.round(frame)))) === 0;
  }
  seekStep(player, step) {
    return this.api.fcreplay_seek_step(player, step) === 0;
  }
  // The heap's bytes in use, and the memory's size (for checks that nothing
  // leaks).
  heapInUse() {
    return this.api.web_heap_in_use();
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
