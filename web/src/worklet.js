// The audio worklet processor "fcreplay": renders the song in the audio
// thread, 128 frames at a time, into buffers made when the module is
// loaded; the page talks to it through its port and never waits on it.
import { Core, applySettings, channelCount } from './core.js';

let core = null; // one instance for every processor of this context
const scopeLength = 512; // samples kept per channel for the oscilloscopes
const scopeSettings = { model: 'exact', led: false, stereo: 100, volume: 100, repeatCount: -1 };

class FcreplayProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, settings, scopes } = options.processorOptions;
    if (!core) core = new Core(new WebAssembly.Module(wasm));
    this.settings = { ...settings };
    this.withScopes = scopes;
    this.player = 0;
    // Soloed copies of the song, one per channel, for the oscilloscopes.
    this.scopePlayers = [];
    this.scope = new Float32Array(channelCount * scopeLength);
    this.scopeAt = 0;
    this.playing = false;
    this.alive = true;
    this.reportEvery = Math.round(sampleRate / 30);
    this.sinceReport = 0;
    this.port.onmessage = (event) => this.message(event.data);
  }

  reply(id, value, error) {
    this.port.postMessage({ type: 'reply', id, value, error });
  }

  message(data) {
    try {
      this.reply(data.id, this.take(data));
    } catch (error) {
      this.reply(data.id, undefined, error.message);
    }
  }

  // Each player of the song: the one heard and the scope copies.
  each(f) {
    if (this.player) f(this.player);
    for (const p of this.scopePlayers) f(p);
  }

  take(data) {
    switch (data.type) {
      case 'load': {
        const player = core.create(data.bytes, sampleRate);
        applySettings(core, player, this.settings);
        const scopes = [];
        if (this.withScopes) {
          for (let j = 0; j < channelCount; ++j) {
            const p = core.create(data.bytes, sampleRate);
            applySettings(core, p, { ...scopeSettings, muteMask: 0xf & ~(1 << j) });
            scopes.push(p);
          }
        }
        this.free();
        this.player = player;
        this.scopePlayers = scopes;
        this.scope.fill(0);
        core.reserve(128);
        this.playing = false;
        return undefined;
      }
      case 'play':
        this.playing = this.player !== 0;
        return undefined;
      case 'pause':
        this.playing = false;
        return undefined;
      case 'stop':
        this.playing = false;
        this.each((p) => core.restart(p, 0));
        this.scope.fill(0);
        this.report();
        return undefined;
      case 'seek':
        this.each((p) => core.seek(p, data.seconds));
        this.report();
        return undefined;
      case 'seekStep':
        this.each((p) => core.seekStep(p, data.step));
        this.report();
        return undefined;
      case 'set': {
        this.settings[data.name] = data.value;
        if (this.player) applySettings(core, this.player, { [data.name]: data.value });
        if (data.name === 'repeatCount') {
          for (const p of this.scopePlayers) core.setRepeatCount(p, data.value);
        }
        return undefined;
      }
      case 'heap':
        return core.heapInUse();
      case 'destroy':
        this.free();
        this.alive = false;
        this.port.onmessage = null;
        return undefined;
      default:
        throw new Error(`unknown request ${data.type}`);
    }
  }

  free() {
    this.each((p) => core.destroy(p));
    this.player = 0;
    this.scopePlayers = [];
  }

  // Sends the position and the channels to the page.
  report() {
    if (!this.player) return;
    const position = core.position(this.player);
    this.port.postMessage({ type: 'position', detail: position });
    const channels = [];
    for (let j = 0; j < channelCount; ++j) {
      const state = core.channel(this.player, j);
      if (this.withScopes) {
        // The last scopeLength samples, oldest first.
        const samples = new Float32Array(scopeLength);
        const ring = this.scope.subarray(j * scopeLength, (j + 1) * scopeLength);
        samples.set(ring.subarray(this.scopeAt), 0);
        samples.set(ring.subarray(0, this.scopeAt), scopeLength - this.scopeAt);
        state.samples = samples;
      }
      channels.push(state);
    }
    this.port.postMessage({ type: 'channels', detail: channels });
  }

  process(inputs, outputs) {
    if (!this.alive) return false;
    if (!this.playing) return true;
    const out = outputs[0];
    const left = out[0];
    const right = out[1] ?? out[0];
    const frames = left.length;
    const got = core.render(this.player, frames);
    const f = core.floats;
    const from = core.buffer >> 2;
    for (let i = 0; i < got; ++i) {
      left[i] = f[from + 2 * i];
      right[i] = f[from + 2 * i + 1];
    }
    for (let j = 0; j < this.scopePlayers.length; ++j) {
      const n = core.render(this.scopePlayers[j], frames);
      const g = core.floats;
      const side = j % 2; // channels 0 and 2 sound on the left, 1 and 3 on the right
      const ring = j * scopeLength;
      let at = this.scopeAt;
      for (let i = 0; i < n; ++i) {
        this.scope[ring + at] = g[from + 2 * i + side];
        at = at + 1 === scopeLength ? 0 : at + 1;
      }
    }
    this.scopeAt = (this.scopeAt + frames) % scopeLength;
    this.sinceReport += frames;
    const ended = got < frames || core.ended(this.player);
    if (this.sinceReport >= this.reportEvery || ended) {
      this.sinceReport = 0;
      this.report();
    }
    if (ended) {
      this.playing = false;
      this.port.postMessage({ type: 'ended', detail: core.position(this.player) });
    }
    return true;
  }
}

registerProcessor('fcreplay', FcreplayProcessor);
