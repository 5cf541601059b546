// Makes the files of dist/ beside fcreplay.wasm that bundlers and servers
// need no configuration for: worklet.js (the processor and core.js in one
// file with no imports), workletSource.js (the same as a string, for a Blob)
// and wasmInline.js (the wasm in base64, for pages whose bundler did not copy
// the .wasm file).
import { readFileSync, writeFileSync } from 'node:fs';

const web = new URL('../', import.meta.url);
const read = (path) => readFileSync(new URL(path, web), 'utf8');

const core = read('src/core.js').replace(/^export (?=(const|class|function|async) )/gm, '');
const processor = read('src/worklet.js').replace(/^import .*$/m, '');
if (/^\s*(import|export)\b/m.test(core + processor)) throw new Error('worklet: an import or export is left');
// In one file core.js's names would hide the worklet scope's own.
for (const name of ['sampleRate', 'currentTime', 'currentFrame', 'registerProcessor', 'AudioWorkletProcessor']) {
  if (new RegExp(`^(const|let|class|function) ${name}\\b`, 'm').test(core)) throw new Error(`worklet: core.js hides ${name}`);
}
const worklet = `// fcreplay's audio worklet processor, made by scripts/bundle.mjs from src/worklet.js and src/core.js.\n${core}\n${processor}`;
writeFileSync(new URL('dist/worklet.js', web), worklet);
writeFileSync(new URL('dist/workletSource.js', web),
  `// The worklet processor's source (dist/worklet.js), for a Blob URL.\nexport default ${JSON.stringify(worklet)};\n`);
const wasm = readFileSync(new URL('dist/fcreplay.wasm', web));
writeFileSync(new URL('dist/wasmInline.js', web),
  `// fcreplay.wasm in base64: the fallback when the file is not beside the bundle.\nexport default ${JSON.stringify(wasm.toString('base64'))};\n`);
