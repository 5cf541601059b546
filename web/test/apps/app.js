// The fixture apps' page script: renders a module through the package in an
// OfflineAudioContext of its own, as a web developer's page would, without
// calling connect(), and hands the samples to the test as int16 in base64.
import { createPlayer, FcreplayError } from 'fcreplay';

// `hosted`: the site's own copies of the files, { wasm, as, workletUrl }
// with the wasm given as its URL, a Response or its bytes.
window.render = async (url, rate, seconds, hosted) => {
  const bytes = await (await fetch(url)).arrayBuffer();
  const context = new OfflineAudioContext(2, Math.round(seconds * rate), rate);
  const options = { context };
  if (hosted) {
    const forms = {
      url: () => hosted.wasm,
      response: () => fetch(hosted.wasm),
      bytes: async () => (await fetch(hosted.wasm)).arrayBuffer(),
    };
    options.wasm = await forms[hosted.as]();
    options.workletUrl = hosted.workletUrl;
  }
  const player = await createPlayer(options);
  await player.load(bytes);
  await player.play();
  const buffer = await context.startRendering();
  await player.destroy();
  const pcm = new Int16Array(2 * buffer.length);
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  for (let i = 0; i < buffer.length; ++i) {
    pcm[2 * i] = Math.round(left[i] * 32768);
    pcm[2 * i + 1] = Math.round(right[i] * 32768);
  }
  let text = '';
  const raw = new Uint8Array(pcm.buffer);
  for (let i = 0; i < raw.length; i += 0x8000) text += String.fromCharCode(...raw.subarray(i, i + 0x8000));
  return btoa(text);
};
window.errorClass = new FcreplayError('', -5).name;
window.ready = true;
