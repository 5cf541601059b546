// fcreplay: Amiga Future Composer (SMOD and FC14) modules in the browser and
// in Node, rendered by the fcreplay library compiled to WebAssembly.

export type Model = 'exact' | 'a500' | 'a1200';
export const models: readonly Model[];
export const channelCount: 4;

export interface PlayerOptions {
  /** The AudioContext or OfflineAudioContext to play in (a page only). */
  context?: BaseAudioContext;
  /** Frames per second of render() without a context; 44100 (the default). */
  sampleRate?: number;
  /** 'exact' (the default): the replay routine's own mix, bit for bit. */
  model?: Model;
  /** The LED filter of the a500 and a1200 models. */
  led?: boolean;
  /** Stereo width in percent, 0 (mono) to 100 (the default). */
  stereo?: number;
  /** Output volume in percent, 0 to 400; 100 (the default) untouched. */
  volume?: number;
  /** Passes after the first: -1 (the default) loops for ever. */
  repeatCount?: number;
  /** Send each channel's last samples with the channels event (default true). */
  scopes?: boolean;
  /** The bytes of fcreplay.wasm, when it cannot be fetched from beside the module. */
  wasm?: ArrayBuffer | Uint8Array;
}

export interface Damage {
  section: 'header' | 'trackTable' | 'patterns' | 'freqSeqs' | 'volSeqs' | 'samples' | 'waveforms';
  bytesMissing: number;
  text: string;
}

export interface SampleInfo {
  length: number;
  repeatOffset: number;
  repeatLength: number;
  pack: boolean;
}

export interface ModuleDetails {
  variant: 'smod' | 'fc14';
  fileSize: number;
  /** Track steps. */
  steps: number;
  patterns: number;
  freqSeqs: number;
  volSeqs: number;
  samples: SampleInfo[];
  /** Waveforms with a length above 0. */
  waveforms: number;
  /** Sections that reach past the end of the file; empty for an intact module. */
  damage: Damage[];
  /** One pass from step 0, in seconds and in frames; null when it does not end within an hour. */
  duration: number | null;
  durationFrames: number | null;
}

export interface Position {
  /** Song passes completed. */
  pass: number;
  /** Channel 0's track step. */
  step: number;
  /** Channel 0's row, -1 before the first. */
  row: number;
  /** Engine ticks run since the load, restart or seek. */
  tick: number;
  speed: number;
  /** Song time. */
  frames: number;
  seconds: number;
}

export interface ChannelState {
  note: number;
  period: number;
  /** 0-64; 0 when muted. */
  volume: number;
  /** 0-9 samples, 10-89 waveforms, -1 none. */
  sound: number;
  instrument: number;
  mute: boolean;
  /** The channel's own track step and row. */
  step: number;
  row: number;
  /** The channel's last 512 samples, oldest first (with the scopes option). */
  samples?: Float32Array;
}

export interface PlayerEvents {
  position: Position;
  channels: ChannelState[];
  ended: Position;
  error: { message: string };
}

export interface Player {
  readonly sampleRate: number;
  readonly context: BaseAudioContext | null;
  /** The details of the module loaded, null before one. */
  readonly details: ModuleDetails | null;
  /** The module's bytes. */
  readonly bytes: Uint8Array | null;
  /** The AudioWorkletNode once connected. */
  readonly node: AudioWorkletNode | null;

  /** Loads a module (copied); rejects with the library's message, keeping the module it had. */
  load(data: ArrayBuffer | ArrayBufferView): Promise<ModuleDetails>;
  /**
   * The next `frames` frames of the player's own song, interleaved stereo;
   * fewer at the end. Written into `target` (a view of it is returned) when
   * given, else into a new array.
   */
  render(frames: number, target?: Float32Array): Float32Array;
  /** The song from its start, `seconds` of it or whole passes, as an AudioBuffer. */
  renderToBuffer(length: number | { passes: number }): AudioBuffer;

  connect(destination?: AudioNode): Promise<Player>;
  disconnect(): void;
  play(): Promise<void>;
  pause(): Promise<void>;
  /** Stops and goes back to the start of the song. */
  stop(): Promise<void>;
  /** Goes to song time `seconds`, with the sound as it is there. */
  seek(seconds: number): Promise<void>;
  /** Goes to where the song first reaches track step `step`. */
  seekStep(step: number): Promise<void>;
  setRepeatCount(count: number): Promise<void>;
  setModel(model: Model): Promise<void>;
  setLed(on: boolean): Promise<void>;
  setStereo(percent: number): Promise<void>;
  setVolume(percent: number): Promise<void>;
  setMuteMask(mask: number): Promise<void>;
  mute(channel: number, on?: boolean): Promise<void>;
  /** Plays channel 0-3 alone; solo(null) plays all again. */
  solo(channel: number | null): Promise<void>;
  muted(channel: number): boolean;

  /** Position and channels of the song render() plays. */
  position(): Position;
  channels(): ChannelState[];
  ended(): boolean;

  on<K extends keyof PlayerEvents>(name: K, handler: (detail: PlayerEvents[K]) => void): () => void;
  off<K extends keyof PlayerEvents>(name: K, handler: (detail: PlayerEvents[K]) => void): void;

  /** The worklet's heap in use, in bytes. */
  workletHeapInUse(): Promise<number>;
  /** Frees the player here and in the worklet. */
  destroy(): Promise<void>;
}

export function createPlayer(options?: PlayerOptions): Promise<Player>;
/** The library's version, "x.y.z". */
export function version(): Promise<string>;

/** What the library's probe tells of a file's first bytes. */
export interface ProbeResult {
  variant: 'smod' | 'fc14' | 'none';
  /** 0 not a module; 10 the tag only; 50 the header read, not every section
   * checked, or a truncated module; 100 every section inside the file. */
  confidence: number;
}

/** Whether `bytes` (a whole file, or its first bytes with the file's size in
 * `fileSize`) is a module the player plays, without loading it. `load` takes
 * exactly the whole files rated above 0. */
export function probe(bytes: ArrayBuffer | Uint8Array, fileSize?: number): Promise<ProbeResult>;
/** This thread's wasm heap in use, in bytes. */
export function heapInUse(): number;
