// Speed of the WebAssembly builds in node and in Chromium against the native
// build, in one run: every round times the native library (C API), then the
// plain and the SIMD module in this node and in headless Chromium, one after
// the other, on the same input. Speeds are the fastest of ROUNDS rounds;
// ratios to native are taken within each round (so that a busy moment of the
// machine hits both sides) and given as the median, minimum and maximum
// over the rounds.
//   node bench/speed.mjs [INPUT.raw]     (16 kHz mono 16-bit PCM; default the bundled sample)
//   ROUNDS=11 (default), WBMLT_CHROMIUM as for the tests
// The input is repeated to at least a minute, so that a pass takes tens of
// milliseconds even at native speed (a browser's clock ticks in 0.1 ms).
// Prints x real time (seconds of audio coded per second) and the ratios to
// native as a Markdown table.
import {execFileSync} from 'node:child_process';
import {existsSync, mkdirSync, writeFileSync} from 'node:fs';
import {join, resolve} from 'node:path';
import {chromium} from 'playwright-core';

import {serve} from '../serve.mjs';
import {chromiumArgs, findChromium} from '../test/chromium.mjs';
import {nativeBuild, readRaw, webDir} from '../test/native.mjs';

import {measure} from './measure.js';

const input = resolve(process.argv[2] ?? join(webDir, '../samples/speech.raw'));
const rounds = Number(process.env.ROUNDS ?? 11);
const rates = [16000, 24000, 32000];
const samples = repeat(readRaw(input), 60 * 16000);
const seconds = samples.length / 16000;

function repeat(pcm, atLeast) {
  const frames = Math.floor(pcm.length / 320) * 320;
  const copies = Math.ceil(atLeast / frames);
  const out = new Int16Array(copies * frames);
  for (let c = 0; c < copies; ++c) out.set(pcm.subarray(0, frames), c * frames);
  return out;
}

// The native timer, built against the native library.
const bin = join(nativeBuild, 'web-bench');
mkdirSync(bin, {recursive: true});
const timer = join(bin, 'native_speed');
const library = join(nativeBuild, 'api/libwbmlt.a');
if (!existsSync(library)) throw new Error(`${library} is missing: run web/build.sh first`);
const tiled = join(bin, 'input.raw');
writeFileSync(tiled, new Uint8Array(samples.buffer));
execFileSync('cc', [
  '-O2', '-c', join(webDir, 'bench/native_speed.c'), `-I${join(webDir, '../include')}`,
  `-I${join(nativeBuild, 'include')}`, '-o', `${timer}.o`
]);
execFileSync('c++', [`${timer}.o`, library, '-o', timer]);

const server = await serve(webDir);
const browser = await chromium.launch({executablePath: findChromium(), args: chromiumArgs});
const version = browser.version();
const page = await browser.newPage();
await page.goto(`${server.url}site/`);
const builds = ['plain', 'simd'];
const modules = {};
for (const build of builds) modules[build] = await import(`../site/wbmlt.js?core=${build}`);
await page.evaluate(async (names) => {
  window.bench = {measure: (await import('/bench/measure.js')).measure, modules: {}};
  for (const build of names) window.bench.modules[build] = await import(`/site/wbmlt.js?core=${build}`);
}, builds);
// The samples go over once; every round uses them from the page.
await page.evaluate((values) => {
  window.bench.samples = Int16Array.from(values);
}, Array.from(samples));

// times[`${engine} ${rate} ${op}`][round]: seconds.
const times = {};
const keep = (engine, figures) => {
  for (const rate of rates) {
    for (const op of ['encode', 'decode']) (times[`${engine} ${rate} ${op}`] ??= []).push(figures[rate][op]);
  }
};
for (let round = 0; round < rounds; ++round) {
  keep('native', JSON.parse(execFileSync(timer, [tiled, '1', ...rates.map(String)], {encoding: 'utf8'})));
  for (const build of builds) {
    keep(`node ${build}`, measure(modules[build], samples, rates, 1));
    keep(
        `chromium ${build}`,
        await page.evaluate(
            ([r, b]) => window.bench.measure(window.bench.modules[b], window.bench.samples, r, 1), [rates, build]));
  }
}
await browser.close();
await server.close();

const engines = ['native', 'node plain', 'node simd', 'chromium plain', 'chromium simd'];
const fastest = (key) => seconds / Math.min(...times[key]);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
console.log(`input: ${input}, repeated to ${seconds.toFixed(2)} s; ${rounds} rounds`);
console.log(`node ${process.version}, Chromium ${version}\n`);
console.log('x real time (fastest round); below it the speed against native, median [min-max] of the rounds:\n');
console.log('| bit/s | | native | node plain | node SIMD | Chromium plain | Chromium SIMD |');
console.log('|---|---|---|---|---|---|---|');
for (const rate of rates) {
  for (const op of ['encode', 'decode']) {
    const key = (engine) => `${engine} ${rate} ${op}`;
    const speeds = engines.map((e) => fastest(key(e)).toFixed(0));
    const ratios = engines.slice(1).map((e) => {
      const r = times[key('native')].map((t, i) => t / times[key(e)][i]);
      return `${median(r).toFixed(2)} [${Math.min(...r).toFixed(2)}-${Math.max(...r).toFixed(2)}]`;
    });
    console.log(`| ${rate} | ${op} | ${speeds.join(' | ')} |`);
    console.log(`| | vs native | | ${ratios.join(' | ')} |`);
  }
}
