// fcreplay in Node: the package with fcreplay.wasm read from its file.
import { readFile } from 'node:fs/promises';
import { source, wasmUrl } from './wasmSource.js';

source.defaultWasm = async () => new Uint8Array(await readFile(wasmUrl));

export * from './fcreplay.js';
