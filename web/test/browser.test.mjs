// The page in a real browser: headless Chromium (the system's, never a
// downloaded one) driven by playwright-core, the page served from site/ on
// 127.0.0.1. Audio goes in through the file input and the microphone; what
// comes out (the downloads, the figures shown) is compared with the native
// wbmlt tool and decoder.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {copyFileSync, cpSync, mkdirSync, readdirSync, readFileSync, writeFileSync} from 'node:fs';
import {join, resolve} from 'node:path';
import {after, before, describe, test} from 'node:test';
import {chromium} from 'playwright-core';

import {serve} from '../serve.mjs';
import {lostFrames} from '../site/audio.js';
import {decode, readWbm} from '../site/wbmlt.js';

import {chromiumArgs, findChromium} from './chromium.mjs';
import {checksum, makeSignal, readRaw, run, scratchDir, softbitFile, wavBytes, webDir, writeRaw} from './native.mjs';

const shots = resolve(process.env.WBMLT_SCREENSHOTS ?? join(webDir, '../build/web-test'));
const dir = scratchDir();
let browser;
let server;

// The 16-bit samples of a WAV file that the page wrote (16-bit mono PCM).
function wavSamples(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt16LE(22), 1, 'mono');
  assert.equal(bytes.readUInt32LE(24), 16000, '16 kHz');
  assert.equal(bytes.toString('latin1', 36, 40), 'data');
  const data = bytes.subarray(44, 44 + bytes.readUInt32LE(40));
  return new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
}

// Interleaves channels of equal length into a WAV file.
function stereoWav(left, right, sampleRate) {
  const both = new Int16Array(2 * left.length);
  for (let i = 0; i < left.length; ++i) {
    both[2 * i] = left[i];
    both[2 * i + 1] = right[i];
  }
  const wav = wavBytes(both, sampleRate);
  wav.writeUInt16LE(2, 22);
  wav.writeUInt32LE(sampleRate * 4, 28);
  wav.writeUInt16LE(4, 32);
  return wav;
}

// The native tool's round trip of a file: its SNR and decoded 16 kHz samples.
function nativeRoundtrip(path, bitRate) {
  const out = `${path}.${bitRate}.raw`;
  const report = run('wbmlt', ['roundtrip', path, out, '--bitrate', String(bitRate), '--rate', '16000']);
  const snr = Number(/SNR (-?[\d.]+) dB/.exec(report)[1]);
  const wbm = `${path}.${bitRate}.wbm`;
  run('wbmlt', ['encode', path, wbm, '--bitrate', String(bitRate)]);
  return {snr, samples: readRaw(out), wbm: readFileSync(wbm)};
}

// A page of its own with every console error and uncaught exception kept.
async function openPage(options = {}, url = server.url) {
  const context = await browser.newContext({viewport: {width: 1280, height: 900}, ...options});
  const page = await context.newPage();
  // Waits are for events, not for speed: a machine busy with other work may
  // take long to compile the module and code a file.
  page.setDefaultTimeout(120000);
  const errors = [];
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  return {page, errors, close: () => context.close()};
}

async function setSlider(page, id, value) {
  await page.locator(`#${id}`).evaluate((input, v) => {
    input.value = String(v);
    input.dispatchEvent(new Event('input', {bubbles: true}));
  }, value);
}

// Waits until the page shows the result of these settings and nothing is
// left to code.
async function result(page, bitRate, loss) {
  await page.waitForSelector(`body[data-busy="false"] #results[data-bit-rate="${bitRate}"][data-loss="${loss}"]`);
  return page.locator('#results').evaluate((e) => ({...e.dataset}));
}

async function download(page, id) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}`)]);
  return {name: file.suggestedFilename(), bytes: readFileSync(await file.path())};
}

async function shownSnr(page) {
  return Number.parseFloat(await page.locator('#snr').textContent());
}

// How much a spectrogram's plot varies: 0 for an empty (uniform) canvas.
async function spectrogramContrast(page, id) {
  return page.locator(`#${id}`).evaluate((canvas) => {
    const g = canvas.getContext('2d');
    const {data} = g.getImageData(
        Math.floor(canvas.width * 0.1), 0, Math.floor(canvas.width * 0.8), Math.floor(canvas.height * 0.8));
    let sum = 0;
    let square = 0;
    for (let i = 0; i < data.length; i += 4) {
      const v = data[i] + data[i + 1] + data[i + 2];
      sum += v;
      square += v * v;
    }
    const n = data.length / 4;
    return Math.sqrt(square / n - (sum / n) ** 2);
  });
}

// Python's own static file server on 127.0.0.1, serving `root`, with
// `.wasm` sent as `wasmType`; resolves to { url, close() } once it listens.
function pythonServer(root, wasmType) {
  const script = [
    'import http.server, sys',
    'class Files(http.server.SimpleHTTPRequestHandler):',
    '    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": sys.argv[2]}',
    '    def log_message(self, *args): pass',
    'server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), lambda *a: Files(*a, directory=sys.argv[1]))',
    'print(server.server_address[1], flush=True)',
    'server.serve_forever()',
  ].join('\n');
  const child = spawn('python3', ['-c', script, root, wasmType], {stdio: ['ignore', 'pipe', 'inherit']});
  return new Promise((resolveListening, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`python3's server ended (${code})`)));
    child.stdout.once('data', (port) => {
      const close = () => new Promise((done) => {
        child.removeAllListeners('exit');
        child.once('exit', done);
        child.kill();
      });
      resolveListening({url: `http://127.0.0.1:${Number(port)}/`, close});
    });
  });
}

before(async () => {
  // A generated tone stands in for the microphone; the page still asks for
  // permission, which each test grants or not.
  const args = [...chromiumArgs, '--use-fake-device-for-media-stream'];
  browser = await chromium.launch({executablePath: findChromium(), args});
  server = await serve(join(webDir, 'site'));
  mkdirSync(shots, {recursive: true});
});

after(async () => {
  await browser?.close();
  await server?.close();
});

describe('the page in Chromium', () => {
  // The bundled recording (6 s of speech, 16 kHz mono).
  const speech = {samples: readRaw(join(webDir, '../samples/speech.raw'))};
  const speechWav = join(dir, 'speech.wav');
  writeFileSync(speechWav, wavBytes(speech.samples, 16000));

  test('codes a 16 kHz WAV file as the native tool does, then with lost frames', async () => {
    const {page, errors, close} = await openPage();
    const rate = 20000;
    await setSlider(page, 'bitrate', rate);
    await page.setInputFiles('#file', speechWav);
    const shown = await result(page, rate, 0);
    const native = nativeRoundtrip(speechWav, rate);

    const wav = await download(page, 'download-wav');
    assert.equal(wav.name, 'speech-20000.wav');
    const decoded = wavSamples(wav.bytes);
    assert.equal(decoded.length, speech.samples.length);
    assert.equal(Number(shown.samples), speech.samples.length);
    assert.equal(checksum(decoded), checksum(native.samples));
    assert.ok(Math.abs((await shownSnr(page)) - native.snr) <= 0.5, `${await shownSnr(page)} against ${native.snr}`);
    // The .wbm file holds the native tool's frames and says how to decode them.
    const wbm = await download(page, 'download-wbm');
    assert.equal(wbm.name, 'speech-20000.wbm');
    const file = readWbm(new Uint8Array(wbm.bytes));
    assert.deepEqual(
        [file.bitRate, file.sampleCount, file.sourceRate, file.damaged.some(Boolean)],
        [rate, speech.samples.length, 16000, false]);
    assert.equal(checksum(file.frames), checksum(readWbm(new Uint8Array(native.wbm)).frames));
    assert.equal(checksum(decode(file.frames, rate, {sampleCount: file.sampleCount})), checksum(native.samples));

    // Both spectrograms are drawn; the screenshot is kept for the docs.
    assert.ok((await spectrogramContrast(page, 'spectrogram-a')) > 20);
    assert.ok((await spectrogramContrast(page, 'spectrogram-b')) > 20);
    await page.screenshot({path: join(shots, 'page.png'), fullPage: true});

    // 12 % of the frames lost: the page's decoded audio is the native
    // decoder's with the same frames marked damaged.
    await setSlider(page, 'loss', 12);
    const lossy = await result(page, rate, 12);
    const nativeFrames = readWbm(new Uint8Array(native.wbm)).frames;
    const frames = nativeFrames.length / (rate / 400);
    const lost = lostFrames(frames, 12);
    const lostCount = lost.reduce((a, b) => a + b, 0);
    assert.ok(lostCount > 0.06 * frames && lostCount < 0.18 * frames, `${lostCount} of ${frames} frames`);
    assert.equal(Number(lossy.lostFrames), lostCount);
    assert.match(await page.locator('#lost').textContent(), new RegExp(`^${lostCount} of ${frames} frames`));
    writeRaw(join(dir, 'lossy.soft'), softbitFile(nativeFrames, rate, lost));
    run('decode', ['1', join(dir, 'lossy.soft'), join(dir, 'lossy.raw'), String(rate)]);
    const nativeLossy = readRaw(join(dir, 'lossy.raw')).subarray(320, 320 + speech.samples.length);
    const lossyWav = await download(page, 'download-wav');
    assert.equal(lossyWav.name, 'speech-20000-loss12.wav');
    assert.equal(checksum(wavSamples(lossyWav.bytes)), checksum(nativeLossy));
    assert.ok((await shownSnr(page)) < native.snr - 1);
    assert.deepEqual(errors, []);
    await close();
  });

  test('mixes stereo to mono and resamples as the native tool does', async () => {
    const sweep = makeSignal(dir, 'sweep', 6);
    const stereo16 = join(dir, 'stereo16.wav');
    writeFileSync(stereo16, stereoWav(speech.samples, sweep.samples, 16000));
    // 48 kHz stereo, band-limited below 7 kHz so that the browser's
    // resampler and the tool's give the codec nearly the same input: a voice
    // of harmonics on the left, a sweep on the right.
    const n = 3 * 48000;
    const left = new Int16Array(n);
    const right = new Int16Array(n);
    for (let i = 0; i < n; ++i) {
      const t = i / 48000;
      // A fundamental of 140 +- 20 Hz.
      let voice = 0;
      for (let k = 1; k * 160 < 6500; ++k)
        voice += Math.sin(2 * Math.PI * k * (140 * t - (20 / (6 * Math.PI)) * Math.cos(6 * Math.PI * t))) / k;
      const syllables = 0.5 + 0.5 * Math.sin(2 * Math.PI * 2.5 * t);
      left[i] = Math.round(5000 * syllables * voice);
      right[i] = Math.round(8000 * Math.sin(2 * Math.PI * (200 * t + ((6000 - 200) / (2 * 3)) * t * t)));
    }
    const stereo48 = join(dir, 'stereo48.wav');
    writeFileSync(stereo48, stereoWav(left, right, 48000));

    const {page, errors, close} = await openPage();
    await page.setInputFiles('#file', stereo16);
    await setSlider(page, 'bitrate', 32000);
    await result(page, 32000, 0);
    const exact = nativeRoundtrip(stereo16, 32000);
    assert.equal(checksum(wavSamples((await download(page, 'download-wav')).bytes)), checksum(exact.samples));
    assert.match(await page.locator('#input-info').textContent(), /2 channels at 16000 Hz/);

    await page.setInputFiles('#file', stereo48);
    await page.waitForSelector('#input-info:has-text("stereo48.wav")');
    await result(page, 32000, 0);
    const resampled = nativeRoundtrip(stereo48, 32000);
    const decoded = wavSamples((await download(page, 'download-wav')).bytes);
    assert.equal(decoded.length, resampled.samples.length);
    assert.ok(
        Math.abs((await shownSnr(page)) - resampled.snr) <= 0.5, `${await shownSnr(page)} against ${resampled.snr}`);
    const wbm = readWbm(new Uint8Array((await download(page, 'download-wbm')).bytes));
    assert.equal(wbm.sourceRate, 48000, 'the .wbm file names the source rate');
    assert.deepEqual(errors, []);
    await close();
  });

  test('says clearly what is wrong with a file it cannot read', async () => {
    const cases = [
      {
        name: 'noise.mp3',
        bytes: Buffer.from(Array.from({length: 4000}, (_, i) => (i * 7919) % 251)),
        message: /could not be read as audio/
      },
      {name: 'empty.wav', bytes: Buffer.alloc(0), message: /is empty/},
      {name: 'cut.wav', bytes: wavBytes(speech.samples, 16000).subarray(0, 30), message: /damaged WAV file/},
    ];
    const {page, errors, close} = await openPage();
    await page.setInputFiles('#file', speechWav);
    await result(page, 24000, 0);
    for (const {name, bytes, message} of cases) {
      const path = join(dir, name);
      writeFileSync(path, bytes);
      await page.setInputFiles('#file', path);
      await page.waitForSelector('#message.error:not([hidden])');
      assert.match(await page.locator('#message').textContent(), message);
      // The audio loaded before stays.
      assert.match(await page.locator('#input-info').textContent(), /^speech\.wav/);
      await page.setInputFiles('#file', speechWav);
      await page.waitForSelector('#message', {state: 'hidden'});
    }
    assert.deepEqual(errors, []);
    await close();
  });

  test('works when its files are copied to a folder of another static server', async () => {
    // As web/README.md tells a host: the files of site/ in one folder, here
    // one below the server's top, served by Python's file server, whose
    // .wasm type is right, and by one that sends .wasm as plain bytes.
    const host = join(dir, 'host');
    cpSync(join(webDir, 'site'), join(host, 'demo'), {recursive: true});
    const native = nativeRoundtrip(speechWav, 24000);
    for (const wasmType of ['application/wasm', 'application/octet-stream']) {
      const plain = await pythonServer(host, wasmType);
      try {
        const {page, errors, close} = await openPage({}, `${plain.url}demo/`);
        await page.setInputFiles('#file', speechWav);
        const shown = await result(page, 24000, 0);
        assert.equal(Number(shown.samples), speech.samples.length, wasmType);
        assert.equal(checksum(wavSamples((await download(page, 'download-wav')).bytes)), checksum(native.samples));
        assert.deepEqual(errors, [], wasmType);
        await close();
      } finally {
        await plain.close();
      }
    }
  });

  test('says so when the codec was not built', async () => {
    const bare = join(dir, 'unbuilt');
    mkdirSync(bare);
    for (const name of readdirSync(join(webDir, 'site')).filter((n) => !n.startsWith('wbmlt_core'))) {
      copyFileSync(join(webDir, 'site', name), join(bare, name));
    }
    const unbuilt = await serve(bare);
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(unbuilt.url);
    await page.waitForSelector('#message.error:not([hidden])');
    assert.match(await page.locator('#message').textContent(), /codec could not be loaded.*web\/build\.sh/);
    assert.ok(await page.locator('#file').isDisabled());
    await context.close();
    await unbuilt.close();
  });

  test('codes a file picked while the codec is still loading', async () => {
    // The page sends the input to the worker as soon as the file is read; a
    // codec that takes longer to load must not lose it.
    const slow = join(dir, 'slow');
    cpSync(join(webDir, 'site'), slow, {recursive: true});
    copyFileSync(join(slow, 'wbmlt.js'), join(slow, 'wbmlt-loaded.js'));
    writeFileSync(
        join(slow, 'wbmlt.js'),
        'await new Promise((resolve) => setTimeout(resolve, 3000));\nexport * from \'./wbmlt-loaded.js\';\n');
    const slowServer = await serve(slow);
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(120000);
    await page.goto(slowServer.url);
    await page.setInputFiles('#file', speechWav);
    const shown = await result(page, 24000, 0);
    assert.equal(Number(shown.samples), speech.samples.length);
    assert.ok(await page.locator('#message').isHidden());
    await context.close();
    await slowServer.close();
  });

  test('records from the microphone, and says so when access is refused', async () => {
    const refused = await openPage();
    await refused.page.click('#record');
    await refused.page.waitForSelector('#message.error:not([hidden])');
    assert.match(await refused.page.locator('#message').textContent(), /Microphone access was refused/);
    assert.deepEqual(refused.errors, []);
    await refused.close();

    const {page, errors, close} = await openPage({permissions: ['microphone']});
    await page.click('#record');
    await page.waitForSelector('#record.recording');
    await page.waitForTimeout(1500);
    await page.click('#record');
    const recorded = await result(page, 24000, 0);
    const seconds = Number(recorded.samples) / 16000;
    assert.ok(seconds > 1 && seconds < 3, `${seconds} s recorded`);
    assert.match(await page.locator('#input-info').textContent(), /^recording\.wav/);
    assert.deepEqual(errors, []);
    await close();
  });

  test('stays responsive while a long file is coded in the worker', async () => {
    // Five minutes of the sample: coding takes long enough to be watched (on
    // the page's thread it would block it for half a second or more).
    const copies = 50;
    const long = new Int16Array(copies * speech.samples.length);
    for (let c = 0; c < copies; ++c) long.set(speech.samples, c * speech.samples.length);
    const longWav = join(dir, 'long.wav');
    writeFileSync(longWav, wavBytes(long, 16000));
    const {page, errors, close} = await openPage();
    await page.setInputFiles('#file', longWav);
    await page.waitForSelector('body[data-busy="true"]');
    // How long a task waits on the page's own thread while the worker codes,
    // against the whole time the coding takes: coding on the page's thread
    // would block it for most of that time in one stretch. The bound is
    // relative so that a loaded machine's scheduling delays do not matter.
    const watch = await page.evaluate(async () => {
      const begin = performance.now();
      let worst = 0;
      let probes = 0;
      let progress = false;
      while (document.body.dataset.busy === 'true') {
        const start = performance.now();
        await new Promise((resolve) => setTimeout(resolve, 0));
        worst = Math.max(worst, performance.now() - start);
        ++probes;
        progress ||= !document.querySelector('#progress').hidden;
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      return {worst, probes, progress, total: performance.now() - begin};
    });
    assert.ok(watch.probes >= 5, `${watch.probes} probes`);
    assert.ok(
        watch.worst < watch.total / 4, `the page's thread was blocked for ${watch.worst} ms of ${watch.total} ms`);
    assert.ok(watch.progress, 'a progress bar shows while coding');
    const shown = await result(page, 24000, 0);
    assert.equal(Number(shown.samples), long.length);
    assert.deepEqual(errors, []);
    await close();
  });

  test('plays, switches between A and B at the same place, and fits a phone', async () => {
    const {page, errors, close} = await openPage({viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true});
    await page.setInputFiles('#file', speechWav);
    await result(page, 24000, 0);
    const overflow =
        await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0, 'no sideways scrolling');
    await page.screenshot({path: join(shots, 'page-phone.png'), fullPage: true});

    const position = async () => Number(await page.locator('#time').getAttribute('data-position'));
    await page.click('#play');
    await page.waitForFunction(() => document.querySelector('#play').textContent === 'Pause');
    await page.waitForTimeout(400);
    const before = await position();
    await page.keyboard.press('b');
    assert.equal(await page.locator('#pick-b').getAttribute('aria-pressed'), 'true');
    assert.ok(await page.locator('#figure-b.playing').count());
    await page.waitForTimeout(300);
    const later = await position();
    assert.ok(later > before, `position ${before} s then ${later} s`);
    await page.click('#play');
    assert.equal(await page.locator('#play').textContent(), 'Play');
    assert.deepEqual(errors, []);
    await close();
  });
});
