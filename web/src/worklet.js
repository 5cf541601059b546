// The audio worklet processor "fcreplay": renders the song in the audio
// thread, 128 frames at a time, into buffers made when the module is
// loaded; the page talks to it through its port and never waits on it.
// The build makes dist/worklet.js of this file and core.js: one file with
// no imports, which the package adds to the context from a Blob.
import { Core, applySettings, channelCount } from './core.js';

let core = null; // one instance for every processor of this context
const scopeLength = 512; // samples kept per channel for the oscilloscopes
// Work a seek does in one render quantum, in milliseconds of the audio
// thread: the slices' song time follows from the speed measured so far.
const seekBudget = 2;
// The most song time one slice covers (10 minutes at 48 kHz).
const maxSliceFrames = 600 * 48000;
// The checkpoints' memory of the player (about 36 of them): a player with
// scopes stays under 600 KiB of the worklet's heap.
const defaultCheckpointBudget = 256 << 10;

// Milliseconds, as finely as the audio thread can tell.
const now = () => (typeof performance === 'object' ? performance.now() : Date.now());

class FcreplayProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, settings, scopes, checkpointBudget } = options.processorOptions;
    if (!core || core.broken) core = new Core(new WebAssembly.Module(wasm));
    this.core = core;
    this.settings = { ...settings };
    this.withScopes = scopes;
    this.checkpointBudget = checkpointBudget ?? defaultCheckpointBudget;
    this.player = 0;
    this.scope = new Float32Array(channelCount * scopeLength);
    this.scopeAt = 0;
    this.playing = false;
    this.alive = true;
    this.seek = null; // { id, frame } while a seek runs
    // Song frames of a seek slice, learnt from the slices so far.
    this.sliceFrames = sampleRate / 8;
    this.reportEvery = Math.round(sampleRate / 30);
    this.sinceReport = 0;
    this.port.onmessage = (event) => this.message(event.data);
  }

  reply(id, value, error) {
    this.port.postMessage({ type: 'reply', id, value, error });
  }

  message(data) {
    try {
      const value = this.take(data);
      if (value !== pending) this.reply(data.id, value);
    } catch (error) {
      this.reply(data.id, undefined, { message: error.message, code: error.code, status: error.status });
    }
  }

  take(data) {
    const c = this.core;
    switch (data.type) {
      case 'load': {
        const player = c.create(data.bytes, sampleRate);
        try {
          applySettings(c, player, this.settings);
          // Everything the player will take, taken now: process() never allocates.
          c.setCheckpointBudget(player, this.checkpointBudget);
          c.reserve(128);
          if (this.withScopes) {
            c.reserveStems(128);
            c.reserveLibraryStems(player);
          }
        } catch (error) {
          c.destroy(player);
          throw error;
        }
        this.cancelSeek();
        this.free();
        this.player = player;
        this.scope.fill(0);
        this.playing = false;
        return undefined;
      }
      case 'play':
        this.playing = this.player !== 0;
        return undefined;
      case 'pause':
        this.playing = false;
        this.report();
        return undefined;
      case 'stop':
        this.playing = false;
        this.cancelSeek();
        c.restart(this.player, 0);
        this.scope.fill(0);
        this.report();
        return undefined;
      case 'seek':
        this.cancelSeek();
        this.startSeek(data.id, data.frame);
        return pending;
      case 'seekStep':
        this.cancelSeek();
        c.seekStep(this.player, data.step);
        this.report();
        return undefined;
      case 'set':
        this.settings[data.name] = data.value;
        if (this.player) applySettings(c, this.player, { [data.name]: data.value });
        return undefined;
      case 'heap':
        return c.heapInUse();
      case 'destroy':
        this.cancelSeek();
        this.free();
        this.alive = false;
        this.port.onmessage = null;
        return undefined;
      default:
        throw new Error(`unknown request ${data.type}`);
    }
  }

  free() {
    if (this.player) this.core.destroy(this.player);
    this.player = 0;
  }

  // --- seeks, a slice per render quantum ---
  startSeek(id, frame) {
    this.core.seekBegin(this.player, frame); // throws the library's message
    this.seek = { id, frame, longest: 0, slices: 0 };
  }

  // One slice of the seek, of about seekBudget ms: the slice's song time
  // grows while slices take less than half of that and shrinks in
  // proportion when one takes more (the audio thread's clock may tick in
  // whole milliseconds: a slice too short to measure counts as half).
  // True when the seek has reached its target.
  seekSlice() {
    const frames = Math.round(this.sliceFrames);
    const start = now();
    const done = this.core.seekContinue(this.player, frames);
    const spent = now() - start;
    if (spent > seekBudget) this.sliceFrames = Math.max(1024, (frames * seekBudget) / spent);
    else if (spent < seekBudget / 2) this.sliceFrames = Math.min(maxSliceFrames, frames * 1.5);
    this.seek.longest = Math.max(this.seek.longest, spent);
    return done;
  }

  endSeek() {
    const { id, longest } = this.seek;
    this.seek = null;
    this.scope.fill(0);
    this.report();
    // The frame of the context at which the target's first frame is heard,
    // and the longest slice in milliseconds (as finely as the clock tells).
    this.reply(id, { contextFrame: currentFrame + (this.playing ? 128 : 0), longestSlice: longest });
  }

  cancelSeek() {
    if (!this.seek) return;
    this.reply(this.seek.id, undefined, { message: 'seek: replaced by another seek, a stop or the end of the player', code: -5, status: 'cancelled' });
    this.seek = null;
  }

  // Sends the position and the channels to the page.
  report(seeking = false) {
    if (!this.player) return;
    const position = this.core.position(this.player);
    position.time = currentTime;
    position.playing = this.playing && !seeking;
    // While a seek is on its way: where the song stood before it.
    position.seeking = seeking;
    this.port.postMessage({ type: 'position', detail: position });
    if (seeking) return;
    const channels = [];
    for (let j = 0; j < channelCount; ++j) {
      const state = this.core.channel(this.player, j);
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
    const out = outputs[0];
    const frames = out[0].length;
    if (this.seek) {
      // Silence until the target is reached; the page hears of progress.
      try {
        if (this.seekSlice()) this.endSeek();
      } catch (error) {
        const id = this.seek.id;
        this.seek = null;
        this.reply(id, undefined, { message: error.message, code: error.code, status: error.status });
      }
      this.tick(frames, true);
      return true;
    }
    if (!this.playing) return true;
    // The scopes show the last scopeLength frames before each report: the
    // quanta that end in that stretch render stems, the others the mix alone
    // (the same mix: the library's stems render writes it as render does).
    const scoped = this.withScopes && this.reportEvery - this.sinceReport <= scopeLength + frames;
    const got = scoped ? this.renderWithScopes(out, frames) : this.renderMix(out, frames);
    const ended = got < frames || this.core.ended(this.player);
    this.tick(frames, false, ended);
    if (ended) {
      this.playing = false;
      this.port.postMessage({ type: 'ended', detail: this.core.position(this.player) });
    }
    return true;
  }

  // Reports about 30 times a second.
  tick(frames, seeking, force = false) {
    this.sinceReport += frames;
    if (this.sinceReport >= this.reportEvery || force) {
      this.sinceReport = 0;
      this.report(seeking);
    }
  }

  renderMix(out, frames) {
    const c = this.core;
    const got = c.render(this.player, frames);
    this.copyMix(out, got);
    return got;
  }

  // The mix and, in the same pass, each channel for the oscilloscopes.
  renderWithScopes(out, frames) {
    const c = this.core;
    const got = c.renderStems(this.player, frames);
    this.copyMix(out, got);
    const f = c.floats;
    for (let j = 0; j < channelCount; ++j) {
      const from = c.stemAt(j) >>> 2;
      const ring = j * scopeLength;
      let at = this.scopeAt;
      for (let i = 0; i < got; ++i) {
        // Both sides: the channel wherever the stereo width puts it.
        this.scope[ring + at] = f[from + 2 * i] + f[from + 2 * i + 1];
        at = at + 1 === scopeLength ? 0 : at + 1;
      }
    }
    this.scopeAt = (this.scopeAt + got) % scopeLength;
    return got;
  }

  copyMix(out, got) {
    const left = out[0];
    const right = out[1] ?? out[0];
    const f = this.core.floats;
    const from = this.core.buffer >>> 2;
    for (let i = 0; i < got; ++i) {
      left[i] = f[from + 2 * i];
      right[i] = f[from + 2 * i + 1];
    }
  }
}

// A request answered later (a seek answers when it reaches its target).
const pending = Symbol('pending');

registerProcessor('fcreplay', FcreplayProcessor);
