// The native programs that the tests compare the WebAssembly build with
// (built by build.sh into build/web-native, or WBMLT_NATIVE_BUILD), and
// small helpers around them.
import {execFileSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

export const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const nativeBuild = process.env.WBMLT_NATIVE_BUILD ?? resolve(webDir, '../build/web-native');

const tools = {
  encode: 'programs/encode',
  decode: 'programs/decode',
  wbmlt: 'programs/wbmlt/wbmlt',
  make_signal: 'tools/make_signal',
};

// Runs a native program; returns what it printed on standard output.
export function run(name, args) {
  const path = join(nativeBuild, tools[name]);
  if (!existsSync(path)) throw new Error(`${path} is missing: run web/build.sh (or npm run build) first`);
  return execFileSync(path, args, {encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe']});
}

// A scratch folder, removed when the process ends.
export function scratchDir() {
  const dir = mkdtempSync(join(tmpdir(), 'wbmlt-web-'));
  process.on('exit', () => rmSync(dir, {recursive: true, force: true}));
  return dir;
}

export function readRaw(path) {
  const bytes = readFileSync(path);
  return new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
}

export function writeRaw(path, samples) {
  writeFileSync(path, new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength));
}

// One of the native test-signal maker's signals (16 kHz mono).
export function makeSignal(dir, name, seconds) {
  const path = join(dir, `${name}-${seconds}.raw`);
  run('make_signal', [name, String(seconds), path]);
  return {path, samples: readRaw(path)};
}

// SHA-256 of a typed array's bytes (little-endian for 16-bit samples here).
export function checksum(array) {
  return createHash('sha256').update(new Uint8Array(array.buffer, array.byteOffset, array.byteLength)).digest('hex');
}

// A 16-bit PCM WAV file of mono samples.
export function wavBytes(samples, sampleRate) {
  const data = samples.byteLength;
  const out = Buffer.alloc(44 + data);
  out.write('RIFF', 0, 'latin1');
  out.writeUInt32LE(36 + data, 4);
  out.write('WAVEfmt ', 8, 'latin1');
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(sampleRate, 24);
  out.writeUInt32LE(sampleRate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36, 'latin1');
  out.writeUInt32LE(data, 40);
  Buffer.from(samples.buffer, samples.byteOffset, data).copy(out, 44);
  return out;
}

// The soft-bit file of the native decoder for packed frames (bytes, high
// byte of each word first), with a wrong sync word for every
// lost frame (which makes the decoder conceal it).
export function softbitFile(frames, bitRate, lost) {
  const size = bitRate / 400;
  const bits = bitRate / 50;
  const count = frames.length / size;
  const words = new Int16Array(count * (bits + 2));
  for (let f = 0; f < count; ++f) {
    const at = f * (bits + 2);
    words[at] = lost[f] ? 0 : 0x6b21;
    words[at + 1] = bits;
    for (let b = 0; b < bits; ++b) {
      const bit = (frames[f * size + (b >> 3)] >> (7 - (b & 7))) & 1;
      words[at + 2 + b] = bit ? 0x0081 : 0x007f;
    }
  }
  return words;
}
