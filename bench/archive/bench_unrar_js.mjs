// node-unrar-js (the official unrar compiled to WebAssembly) on the same
// members as bench_rar, for comparison. Run by hand:
//   node bench_unrar_js.mjs NODE_MODULES_DIR [FIXTURES_DIR]
import { createRequire } from 'module';
import fs from 'fs';
import path from 'path';
import { fileURLToPath } from 'url';

const here = path.dirname(fileURLToPath(import.meta.url));
// createRequire needs an absolute path; the README passes a relative one.
const modules = process.argv[2] && path.resolve(process.argv[2]);
const fixtures = process.argv[3] ?? path.join(here, '../../tests/fixtures/rar');
if (!modules || !fs.existsSync(path.join(modules, 'node-unrar-js'))) {
  console.error('usage: node bench_unrar_js.mjs NODE_MODULES_DIR [FIXTURES_DIR] (node-unrar-js must be installed there)');
  process.exit(2);
}
const unrar = createRequire(path.join(modules, 'x.js'))('node-unrar-js');

const cases = [
  ['lz synthetic 1.4 MB (window wrap)', 'synthetic/rar20-synthetic-lz.rar', 'lz/wrap.bin', ''],
  ['lz synthetic blocks', 'synthetic/rar20-synthetic-lz.rar', 'lz/blocks.bin', ''],
  ['lz best: test.exe', 'rar20-best-dirs-unicode.rar', 'exe/test.exe', ''],
  ['lz best: test.jpg', 'rar20-best-dirs-unicode.rar', 'jpg/test.jpg', ''],
  ['audio: wav', 'rar20-audio.rar', 'BoatModernEnglish.wav', ''],
  ['audio synthetic 4 channels', 'synthetic/rar20-synthetic-audio.rar', 'audio/ch41.bin', ''],
  ['solid: last member', 'synthetic/rar20-synthetic-solid.rar', 'solid/d.bin', ''],
  ['encrypted lz', 'synthetic/rar20-synthetic-enc.rar', 'enc/f2.bin', 'zyxwvuts'],
];

const norm = (n) => n.replace(/\\/g, '/');

// The files iterator is always run to its end: the extractor frees its
// WebAssembly memory only then, and leaving early exhausts it after a few
// hundred runs (ERAR_NO_MEMORY).
async function extractOne(data, member, password) {
  const ex = await unrar.createExtractorFromData({ data, password });
  let length = -1;
  for (const f of ex.extract({ files: (h) => norm(h.name) === member }).files)
    if (f.extraction) length = f.extraction.length;
  if (length < 0) throw new Error(`${member} not extracted`);
  return length;
}

for (const [label, archive, member, password] of cases) {
  const bytes = fs.readFileSync(path.join(fixtures, archive));
  const data = new Uint8Array(bytes).buffer;
  let size = 0;
  try {
    size = await extractOne(data, member, password);
  } catch (e) {
    console.log(`${label.padEnd(36)} failed: ${e.message}`);
    continue;
  }
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  do {
    await extractOne(data, member, password);
    runs++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  } while (elapsed < 0.5);
  const mbs = (size * runs) / elapsed / 1e6;
  console.log(`${label.padEnd(36)} ${String(size).padStart(10)} bytes ${String(runs).padStart(7)} runs ${mbs.toFixed(1).padStart(10)} MB/s`);
}
