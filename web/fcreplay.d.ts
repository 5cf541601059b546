// fcreplay: Amiga Future Composer (SMOD and FC14) modules in the browser and
// in Node, rendered by the fcreplay library compiled to WebAssembly.

export type Model = 'exact' | 'a500' | 'a1200';
export const models: readonly Model[];
export const channelCount: 4;

/** The library's status codes (negative), as FcreplayError's `code`. */
export const errorCodes: {
  readonly file: -1;
  readonly noMemory: -2;
  readonly notModule: -3;
  readonly tooLarge: -4;
  readonly invalidArgument: -5;
  readonly outOfRange: -6;
  readonly notLoaded: -7;
  readonly noTrackStep: -8;
};

/** An error of the library or of an argument: every rejection of the package. */
export class FcreplayError extends Error {
  readonly name: 'FcreplayError';
  /** The library's status code, one of `errorCodes`. */
  readonly code: number;
  /** The code's name: "not a module", "invalid argument", "out of range", ... */
  readonly status: string;
}

/** fcreplay.wasm: its bytes, its URL, or a Response (or a promise of one). */
export type WasmSource = ArrayBuffer | ArrayBufferView | string | URL | Response | Promise<Response>;

export interface PlayerOptions {
  /**
   * The AudioContext or OfflineAudioContext to play in (a page only).
   * play() connects the player to its destination unless connect() chose
   * another node (or disconnect() was called) first.
   */
  context?: BaseAudioContext;
  /** Frames per second of render() without a context; 44100 (the default), 8000-192000. */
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
  /** Channels 0-3 muted, one bit each (0-15). */
  muteMask?: number;
  /** Send each channel's last samples with the channels event (default true). */
  scopes?: boolean;
  /** fcreplay.wasm where the site hosts it; by default the file beside the package, else the copy inside it. */
  wasm?: WasmSource;
  /** The URL of dist/worklet.js where the site hosts it; by default the worklet is made from a Blob. */
  workletUrl?: string | URL;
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

/** A position event of the worklet: the position and when it was heard. */
export interface PositionEvent extends Position {
  /** The context's time of the report. */
  time: number;
  /** Whether the song plays on from there. */
  playing: boolean;
  /** True while a seek is on its way to its target (silent; the position is where the song stood before it). */
  seeking: boolean;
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
  /** The channel's last 512 samples as it sounds in the mix, oldest first (with the scopes option). */
  samples?: Float32Array;
}

export interface PlayerEvents {
  position: PositionEvent;
  channels: ChannelState[];
  ended: Position;
  error: { message: string };
}

/** renderToBuffer's result where there is no AudioBuffer (Node). */
export interface RenderedBuffer {
  sampleRate: number;
  length: number;
  numberOfChannels: 2;
  channels: [Float32Array, Float32Array];
}

/** The mix and each channel as it sits in the mix, interleaved stereo. */
export interface Stems {
  mix: Float32Array;
  stems: [Float32Array, Float32Array, Float32Array, Float32Array];
}

export interface SongLoop {
  /** False when fewer than two passes end within the search. */
  ends: boolean;
  /** True: the song's state repeats and the loop is exact; false: the loop is the second pass. */
  exact: boolean;
  introFrames: number;
  loopFrames: number;
  introSeconds: number;
  loopSeconds: number;
  introPasses: number;
  loopPasses: number;
}

export interface SoundData {
  /** 0-9 a sample, 10-89 a waveform. */
  sound: number;
  /** 0-19: an entry of the sample pack in sample `sound`; -1 the sound itself. */
  packEntry: number;
  /** A built-in waveform of SMOD modules, not in the file. */
  builtIn: boolean;
  /** Offset of the first byte in the file (0 if built in). */
  offset: number;
  /** The bytes as the file holds them (8-bit signed), cut at the end of the file. */
  bytes: Int8Array;
  declaredBytes: number;
  repeatOffset: number;
  repeatBytes: number;
}

export interface Player {
  readonly sampleRate: number;
  readonly context: BaseAudioContext | null;
  /** The details of the module loaded, null before one. */
  readonly details: ModuleDetails | null;
  /** The module's bytes. */
  readonly bytes: Uint8Array | null;
  /** The AudioWorkletNode once there is one. */
  readonly node: AudioWorkletNode | null;

  /** Loads a module (copied); rejects with the library's message, keeping the module it had. */
  load(data: ArrayBuffer | ArrayBufferView): Promise<ModuleDetails>;
  /**
   * The next `frames` frames of the player's own song, interleaved stereo;
   * fewer at the end. Written into `target` (a view of it is returned) when
   * given, else into a new array.
   */
  render(frames: number, target?: Float32Array): Float32Array;
  /** The same in one pass with each channel as it sits in the mix; the four add up to the mix. */
  renderStems(frames: number): Stems;
  /** The song from its start, `seconds` of it or whole passes: an AudioBuffer where there is one. */
  renderToBuffer(length: number | { passes: number }): AudioBuffer | RenderedBuffer;
  /** The loop of the song from step 0. */
  loop(options?: { maxPasses?: number; capSeconds?: number }): SongLoop;
  /** The module's samples, sample pack entries and waveforms with their bytes. */
  sounds(): SoundData[];

  /**
   * Connects the output to `destination` (by default the context's
   * destination); play() then leaves the connection as it is.
   */
  connect(destination?: AudioNode): Promise<Player>;
  /** Disconnects the output; play() does not connect it again until connect(). */
  disconnect(): void;
  /** Plays; connects to the context's destination unless connect() or disconnect() came first. */
  play(): Promise<void>;
  pause(): Promise<void>;
  /** Stops and goes back to the start of the song. */
  stop(): Promise<void>;
  /**
   * Goes to song time `seconds` (0-86400), with the sound as it is there.
   * While the worklet is on its way the sound is silent; resolves when it
   * plays from the target.
   */
  seek(seconds: number): Promise<void>;
  /** Goes to where the song first reaches track step `step` (0 to steps - 1). */
  seekStep(step: number): Promise<void>;
  /** -1 (for ever) or more. */
  setRepeatCount(count: number): Promise<void>;
  setModel(model: Model): Promise<void>;
  setLed(on: boolean): Promise<void>;
  /** 0-100. */
  setStereo(percent: number): Promise<void>;
  /** 0-400. */
  setVolume(percent: number): Promise<void>;
  /** 0-15. */
  setMuteMask(mask: number): Promise<void>;
  /** Channel 0-3. */
  mute(channel: number, on?: boolean): Promise<void>;
  /** Plays channel 0-3 alone; solo(null) plays all again. */
  solo(channel: number | null): Promise<void>;
  muted(channel: number): boolean;

  /** The position heard (the worklet's last report moved on by the context's clock); without a worklet, the song render() plays. */
  position(): Position;
  /** The channels of the song render() plays. */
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
/** Whether players render at `hz` frames per second. */
export function supportsSampleRate(hz: number): Promise<boolean>;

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
