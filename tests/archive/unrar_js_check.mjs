// Cross-checks nvpack's archives with node-unrar-js (the official unrar
// compiled to WebAssembly): every member must come back byte-exactly, and a
// wrong password must be refused.
// usage: node unrar_js_check.mjs NVPACK NODE_MODULES_DIR
// Fails, saying so, when node-unrar-js is not installed there (test.sh installs it).
import { createRequire } from 'module';
import { execFileSync } from 'child_process';
import fs from 'fs';
import os from 'os';
import path from 'path';

const [nvpack, modules] = process.argv.slice(2);
if (!nvpack || !modules) {
  console.error('usage: node unrar_js_check.mjs NVPACK NODE_MODULES_DIR');
  process.exit(2);
}
if (!fs.existsSync(path.join(modules, 'node-unrar-js'))) {
  console.error(`FAIL: node-unrar-js is not installed in ${modules} (test.sh installs it with npm ci)`);
  process.exit(1);
}
const unrar = createRequire(path.join(modules, 'x.js'))('node-unrar-js');

function noise(n, seed) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    b[i] = seed >>> 24;
  }
  return b;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'nv_unrar_js_'));
const src = path.join(work, 'src');
const files = {
  'empty.bin': Buffer.alloc(0),
  'readme.txt': Buffer.from('Nivora 2 data archive\n'),
  'odd17.bin': noise(17, 5),
  'big/noise.bin': noise(300000, 7),
  'big/deep/pattern.bin': Buffer.from(Array.from({ length: 70000 }, (_, i) => i % 251)),
  'тест.txt': Buffer.from('unicode name\n'),
};
for (const [name, bytes] of Object.entries(files)) {
  fs.mkdirSync(path.dirname(path.join(src, name)), { recursive: true });
  fs.writeFileSync(path.join(src, name), bytes);
}

let failures = 0;
function fail(msg) {
  console.error('FAIL: ' + msg);
  failures++;
}

async function extractAll(archive, password) {
  const data = new Uint8Array(fs.readFileSync(archive)).buffer;
  const ex = await unrar.createExtractorFromData({ data, password });
  const out = new Map();
  for (const f of ex.extract({}).files) {
    if (f.fileHeader.flags.directory) continue;
    out.set(f.fileHeader.name.replace(/\\/g, '/'), Buffer.from(f.extraction ?? []));
  }
  return out;
}

for (const password of ['', 'zyxwvuts', 'odd']) {
  const label = password ? `encrypted (${password})` : 'plain';
  const archive = path.join(work, `t${password.length}.rar`);
  // The password goes through the environment, as a build would pass it.
  execFileSync(nvpack, ['c', '-C', src, archive, ...Object.keys(files)], {
    env: { ...process.env, NVPACK_PASSWORD: password },
  });
  try {
    const got = await extractAll(archive, password);
    for (const [name, bytes] of Object.entries(files)) {
      if (!got.has(name)) fail(`${label}: ${name} missing (have ${[...got.keys()].join(', ')})`);
      else if (!got.get(name).equals(bytes)) fail(`${label}: ${name} differs`);
    }
    if (got.size !== Object.keys(files).length) fail(`${label}: ${got.size} members extracted`);
  } catch (e) {
    fail(`${label}: unrar refused the archive: ${e.reason ?? ''} ${e.message}`);
  }
  if (password) {
    try {
      await extractAll(archive, 'wrong-password');
      fail(`${label}: a wrong password was accepted`);
    } catch (e) {
      if (e.reason !== 'ERAR_BAD_DATA') fail(`${label}: unexpected refusal ${e.reason} ${e.message}`);
    }
  }
  console.log(`${label}: checked`);
}

fs.rmSync(work, { recursive: true, force: true });
if (failures) process.exit(1);
console.log('node-unrar-js agrees with nvpack');
