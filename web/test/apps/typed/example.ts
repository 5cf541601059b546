// Every call of the package, typed: the test compiles it with tsc --strict
// against the declarations of the installed package.
import {
  createPlayer, version, supportsSampleRate, probe, heapInUse, models, channelCount,
  FcreplayError, errorCodes,
  type Player, type PlayerOptions, type ModuleDetails, type Position, type PositionEvent,
  type ChannelState, type ProbeResult, type SongLoop, type SoundData, type Stems, type Model,
} from 'fcreplay';

export async function everything(bytes: ArrayBuffer, context: AudioContext): Promise<number> {
  const options: PlayerOptions = {
    context, model: 'a500', led: true, stereo: 50, volume: 120, repeatCount: 0, muteMask: 0,
    scopes: true, wasm: new URL('/fcreplay.wasm', location.href), workletUrl: '/worklet.js',
  };
  const player: Player = await createPlayer(options);
  const details: ModuleDetails = await player.load(bytes);
  const steps: number = details.steps;
  const samples: Float32Array = player.render(1024, new Float32Array(2048));
  const stems: Stems = player.renderStems(256);
  const left: Float32Array = stems.stems[3];
  const buffer = player.renderToBuffer({ passes: 1 });
  const length: number = 'channels' in buffer ? buffer.channels[0].length : buffer.getChannelData(0).length;
  const loop: SongLoop = player.loop({ maxPasses: 4, capSeconds: 600 });
  const sounds: SoundData[] = player.sounds();
  const firstByte: number | undefined = sounds[0]?.bytes[0];
  await player.connect(context.destination);
  player.disconnect();
  await player.play();
  await player.pause();
  await player.stop();
  await player.seek(10);
  await player.seekStep(steps - 1);
  await player.setRepeatCount(-1);
  const model: Model = models[1];
  await player.setModel(model);
  await player.setLed(false);
  await player.setStereo(100);
  await player.setVolume(100);
  await player.setMuteMask(0b0101);
  await player.mute(2, false);
  await player.solo(1);
  await player.solo(null);
  const muted: boolean = player.muted(0);
  const position: Position = player.position();
  const channels: ChannelState[] = player.channels();
  const ended: boolean = player.ended();
  const off = player.on('position', (p: PositionEvent) => p.time + p.seconds);
  off();
  const seeking = (p: PositionEvent) => p.seeking;
  player.on('position', seeking);
  player.off('position', seeking);
  player.on('channels', (c: ChannelState[]) => c[0]?.samples?.length);
  player.on('ended', (p: Position) => p.frames);
  player.on('error', (e: { message: string }) => e.message);
  const worklet: number = await player.workletHeapInUse();
  const rate: number = player.sampleRate;
  const node: AudioWorkletNode | null = player.node;
  await player.destroy();

  const text: string = await version();
  const rates: boolean = await supportsSampleRate(48000);
  const rated: ProbeResult = await probe(new Uint8Array(bytes, 0, 64), bytes.byteLength);
  try {
    await createPlayer({ stereo: Number.NaN });
  } catch (error) {
    if (error instanceof FcreplayError && error.code === errorCodes.invalidArgument) return error.status.length;
  }
  return samples.length + left.length + length + loop.loopFrames + (firstByte ?? 0) + (muted ? 1 : 0) +
    position.frames + channels.length + (ended ? 1 : 0) + worklet + rate + (node ? 1 : 0) + text.length +
    (rates ? 1 : 0) + rated.confidence + heapInUse() + channelCount;
}
