// Where fcreplay.wasm comes from when createPlayer is given none: in a page
// the file beside the package (found through import.meta.url, which bundlers
// follow), else the copy in dist/wasmInline.js; in Node the file, read by the
// Node entry, which replaces `defaultWasm`.
export const wasmUrl = new URL('../dist/fcreplay.wasm', import.meta.url);

const magic = [0x00, 0x61, 0x73, 0x6d];

export const source = {
  async defaultWasm() {
    try {
      const response = await fetch(wasmUrl);
      if (response.ok) {
        const bytes = new Uint8Array(await response.arrayBuffer());
        if (magic.every((b, i) => bytes[i] === b)) return bytes;
      }
    } catch {
      // Not served: the copy inside the package's JavaScript.
    }
    const { default: base64 } = await import('../dist/wasmInline.js');
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  },
};
