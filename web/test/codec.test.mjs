// Both WebAssembly builds (plain and SIMD) against the native one: the same
// frames and the same samples, frame by frame, with lost frames, and for
// whole buffers; then the JavaScript API's own contract (argument checks,
// state, memory).
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {join} from 'node:path';
import {describe, test} from 'node:test';

import * as wbmlt from '../site/wbmlt.js';

import {checksum, makeSignal, readRaw, run, scratchDir, softbitFile, writeRaw} from './native.mjs';

const dir = scratchDir();
const rates = [16000, 24000, 32000];
// Speech-like sound, full-scale noise (saturation in the transform and the
// quantizer) and a sweep over the whole band.
const signals = [
  ['speech_like', 2],
  ['noise_full', 1],
  ['sweep', 1.5],
].map(([name, seconds]) => ({name, ...makeSignal(dir, name, seconds)}));
const cases = signals.flatMap((signal) => rates.map((rate) => ({signal, rate})));

// Frames in the packed file of the native encoder: 16-bit words in this
// machine's byte order (little-endian), first bit in the most significant bit
// of word 0. The module's frames are the same words most significant byte first.
function packedToBytes(packed) {
  const out = new Uint8Array(packed.length);
  for (let i = 0; i < packed.length; i += 2) {
    out[i] = packed[i + 1];
    out[i + 1] = packed[i];
  }
  return out;
}

function encodeFrames(samples, bitRate, codec = wbmlt) {
  const encoder = new codec.Encoder(bitRate);
  const frames = Math.floor(samples.length / 320);
  const out = new Uint8Array(frames * encoder.bytesPerFrame);
  for (let f = 0; f < frames; ++f) {
    out.set(encoder.encode(samples.subarray(f * 320, (f + 1) * 320)), f * encoder.bytesPerFrame);
  }
  encoder.free();
  return out;
}

function decodeFrames(frames, bitRate, lost = [], codec = wbmlt) {
  const decoder = new codec.Decoder(bitRate);
  const size = decoder.bytesPerFrame;
  const out = new Int16Array((frames.length / size) * 320);
  for (let f = 0; f < frames.length / size; ++f) {
    const block = lost[f] ? decoder.conceal() : decoder.decode(frames.subarray(f * size, (f + 1) * size));
    out.set(block, f * 320);
  }
  decoder.free();
  return out;
}

// Every 7th frame lost, and a burst of four in a row (concealment fades
// over a run of lost frames).
function lossMask(count) {
  return Array.from({length: count}, (_, f) => f % 7 === 3 || (f >= 20 && f < 24));
}

for (const build of ['plain', 'simd']) {
  const codec = await import(`../site/wbmlt.js?core=${build}`);

  describe(`the ${build} build: the same bits and samples as the native build`, () => {
    for (const {signal, rate} of cases) {
      const label = `${signal.name} at ${rate} bit/s`;

      test(`${label}: frames and decoded samples`, () => {
        const stem = join(dir, `${signal.name}-${rate}`);
        run('encode', ['0', signal.path, `${stem}.bit`, String(rate)]);
        run('decode', ['0', `${stem}.bit`, `${stem}.out.raw`, String(rate)]);
        const nativeFrames = packedToBytes(readFileSync(`${stem}.bit`));
        const frames = encodeFrames(signal.samples, rate, codec);
        assert.equal(frames.length, nativeFrames.length);
        assert.equal(checksum(frames), checksum(nativeFrames));
        assert.equal(checksum(decodeFrames(frames, rate, [], codec)), checksum(readRaw(`${stem}.out.raw`)));
      });

      test(`${label}: lost frames concealed`, () => {
        const stem = join(dir, `${signal.name}-${rate}-lost`);
        const frames = encodeFrames(signal.samples, rate, codec);
        const lost = lossMask(frames.length / (rate / 400));
        writeRaw(`${stem}.soft`, softbitFile(frames, rate, lost));
        run('decode', ['1', `${stem}.soft`, `${stem}.out.raw`, String(rate)]);
        const decoded = decodeFrames(frames, rate, lost, codec);
        assert.equal(checksum(decoded), checksum(readRaw(`${stem}.out.raw`)));
        assert.notEqual(checksum(decoded), checksum(decodeFrames(frames, rate, [], codec)));
      });
    }

    // Lengths that end inside a frame, on a frame's end, and one sample long.
    const wholeCases = [
      {name: 'speech_like', seconds: 1.234, rate: 16000},
      {name: 'sweep', seconds: 0.64, rate: 24000},
      {name: 'noise_full', seconds: 0.999, rate: 32000},
    ];
    for (const {name, seconds, rate} of wholeCases) {
      test(`whole buffer: ${name} of ${seconds} s at ${rate} bit/s, as the wbmlt tool codes it`, () => {
        const {path, samples} = makeSignal(dir, name, seconds);
        const stem = join(dir, `${name}-${rate}-whole`);
        run('wbmlt', ['encode', path, `${stem}.wbm`, '--bitrate', String(rate)]);
        run('wbmlt', ['decode', `${stem}.wbm`, `${stem}.out.raw`]);
        const native = codec.readWbm(new Uint8Array(readFileSync(`${stem}.wbm`)));
        assert.equal(native.sampleCount, samples.length);
        const frames = codec.encode(samples, rate);
        assert.equal(frames.length, codec.frameCount(samples.length) * (rate / 400));
        assert.equal(checksum(frames), checksum(native.frames));
        const decoded = codec.decode(frames, rate, {sampleCount: samples.length});
        assert.equal(decoded.length, samples.length);
        assert.equal(checksum(decoded), checksum(readRaw(`${stem}.out.raw`)));
      });
    }

    test('whole buffer: a single sample, and lost frames', () => {
      const one = Int16Array.of(12345);
      const frames = codec.encode(one, 20000);
      assert.equal(frames.length, 2 * 50);
      assert.equal(codec.decode(frames, 20000, {sampleCount: 1}).length, 1);

      const {samples} = signals[0];
      const rate = 24000;
      const coded = codec.encode(samples, rate);
      const lost = lossMask(coded.length / 60);
      const expected = decodeFrames(coded, rate, lost, codec).subarray(320, 320 + samples.length);
      assert.deepEqual(codec.decode(coded, rate, {sampleCount: samples.length, lost}), expected);
    });
  });
}

describe('the JavaScript API', () => {
  const frame = new Int16Array(320).map((_, i) => (i * 97) % 4000);

  test('refuses bit rates the codec does not have', () => {
    for (const rate of [15200, 16400, 32800, 24000.5, Number.NaN, '24000', undefined, 0]) {
      assert.equal(wbmlt.isValidBitRate(rate), false, String(rate));
      assert.throws(() => new wbmlt.Encoder(rate), RangeError);
      assert.throws(() => new wbmlt.Decoder(rate), RangeError);
      assert.throws(() => wbmlt.encode(frame, rate), RangeError);
      assert.throws(() => wbmlt.decode(new Uint8Array(0), rate), RangeError);
    }
    for (let rate = 16000; rate <= 32000; rate += 800) {
      assert.equal(wbmlt.bytesPerFrame(rate), rate / 400);
      assert.equal(new wbmlt.Encoder(rate).encode(frame).length, rate / 400);
    }
  });

  test('refuses buffers of the wrong type or size', () => {
    const encoder = new wbmlt.Encoder(24000);
    const decoder = new wbmlt.Decoder(24000);
    assert.throws(() => encoder.encode(new Int16Array(319)), RangeError);
    assert.throws(() => encoder.encode(new Int16Array(321)), RangeError);
    assert.throws(() => encoder.encode(new Float32Array(320)), TypeError);
    assert.throws(() => encoder.encode(Array.from(frame)), TypeError);
    assert.throws(() => encoder.encode(frame, new Uint8Array(59)), RangeError);
    assert.throws(() => decoder.decode(new Uint8Array(59)), RangeError);
    assert.throws(() => decoder.decode(new Uint8Array(61)), RangeError);
    assert.throws(() => decoder.decode(new Int16Array(30)), TypeError);
    assert.throws(() => decoder.decode(new Uint8Array(60), new Int16Array(319)), RangeError);
    assert.throws(() => decoder.conceal(new Uint8Array(640)), TypeError);
    const coded = wbmlt.encode(frame, 24000);
    assert.throws(() => wbmlt.decode(coded.subarray(1), 24000), RangeError);
    assert.throws(() => wbmlt.decode(coded, 24000, {sampleCount: 321}), RangeError);
    assert.throws(() => wbmlt.decode(coded, 24000, {sampleCount: -1}), RangeError);
    assert.throws(() => wbmlt.decode(coded, 24000, {lost: [false]}), RangeError);
    assert.throws(() => wbmlt.encode(new Float32Array(320), 24000), TypeError);
    // A refused call leaves the objects as they were.
    const fresh = new wbmlt.Encoder(24000);
    assert.deepEqual(encoder.encode(frame), fresh.encode(frame));
  });

  test('empty input codes to nothing and decodes to nothing', () => {
    assert.equal(wbmlt.encode(new Int16Array(0), 16000).length, 0);
    assert.equal(wbmlt.decode(new Uint8Array(0), 16000).length, 0);
    assert.throws(() => wbmlt.decode(new Uint8Array(0), 16000, {sampleCount: 1}), RangeError);
  });

  test('reset() returns to the new state; objects keep their own state', () => {
    const {samples} = signals[0];
    const first = encodeFrames(samples.subarray(0, 3200), 24000);
    // Two encoders and two decoders in lock step give what each gives alone.
    const a = new wbmlt.Encoder(24000);
    const b = new wbmlt.Encoder(32000);
    const ours = new Uint8Array(first.length);
    for (let f = 0; f < 10; ++f) {
      ours.set(a.encode(samples.subarray(f * 320, (f + 1) * 320)), f * 60);
      b.encode(samples.subarray(3200 + f * 320, 3200 + (f + 1) * 320));
    }
    assert.deepEqual(ours, first);
    a.reset();
    for (let f = 0; f < 10; ++f) ours.set(a.encode(samples.subarray(f * 320, (f + 1) * 320)), f * 60);
    assert.deepEqual(ours, first);

    const alone = decodeFrames(first, 24000);
    const d = new wbmlt.Decoder(24000);
    const other = new wbmlt.Decoder(24000);
    const mixed = new Int16Array(alone.length);
    for (let f = 0; f < 10; ++f) {
      mixed.set(d.decode(first.subarray(f * 60, (f + 1) * 60)), f * 320);
      other.conceal();
    }
    assert.deepEqual(mixed, alone);
    d.reset();
    for (let f = 0; f < 10; ++f) mixed.set(d.decode(first.subarray(f * 60, (f + 1) * 60)), f * 320);
    assert.deepEqual(mixed, alone);
  });

  test('the concealed flag: set for lost frames and for frames that fail the frame check', () => {
    const rate = 24000;
    const coded = wbmlt.encode(signals[0].samples, rate);
    const count = coded.length / 60;
    const good = new wbmlt.Decoder(rate);
    for (let f = 0; f < count; ++f) {
      good.decode(coded.subarray(f * 60, (f + 1) * 60));
      assert.equal(good.concealed, false, `frame ${f}`);
    }
    good.conceal();
    assert.equal(good.concealed, true);
    good.reset();
    assert.equal(good.concealed, false);

    // Random bytes: most fail the check. Two decoders that have decoded the
    // same frames meet one more: the flag is set exactly where decoding it
    // gives what conceal() gives.
    let seed = 12345;
    const kinds = new Set();
    for (let f = 0; f < 200; ++f) {
      const frame = new Uint8Array(60).map(() => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24);
      const a = new wbmlt.Decoder(rate);
      const b = new wbmlt.Decoder(rate);
      for (let k = 0; k < 5; ++k) {
        a.decode(coded.subarray(k * 60, (k + 1) * 60));
        b.decode(coded.subarray(k * 60, (k + 1) * 60));
      }
      const decoded = a.decode(frame);
      kinds.add(a.concealed);
      const same = b.conceal().every((v, i) => v === decoded[i]);
      assert.equal(same, a.concealed, `frame ${f}`);
      a.free();
      b.free();
    }
    assert.deepEqual([...kinds].sort(), [false, true]);

    // Whole buffers report both kinds per frame.
    const damaged = coded.slice();
    damaged.fill(0xff, 10 * 60, 11 * 60);
    const lost = lossMask(count);
    const concealed = new Uint8Array(count);
    wbmlt.decode(damaged, rate, {lost, concealed});
    assert.deepEqual(Array.from(concealed), lost.map((l, f) => (l || f === 10 ? 1 : 0)));
    assert.throws(() => wbmlt.decode(coded, rate, {concealed: new Uint8Array(count - 1)}), RangeError);
    assert.throws(() => wbmlt.decode(coded, rate, {concealed: []}), TypeError);
  });

  test('.wbm files: what the writer writes the reader reads back, and damage is found', () => {
    const {samples} = signals[2];
    const rate = 20000;
    const frames = wbmlt.encode(samples, rate);
    const count = frames.length / 50;
    const file = wbmlt.wbmFile(frames, rate, samples.length, 44100);
    const read = wbmlt.readWbm(file);
    assert.deepEqual({...read, frames: null, damaged: null}, {
      version: 2,
      bitRate: rate,
      sampleCount: samples.length,
      sourceRate: 44100,
      frames: null,
      damaged: null,
      report: {framesCorrupt: 0, framesMissing: 0, trailingBytes: 0, endRecordMissing: false},
    });
    assert.deepEqual(read.frames, frames);
    assert.deepEqual(read.damaged, new Uint8Array(count));
    assert.equal(wbmlt.wbmFile(new Uint8Array(0), rate, 0).length, 28);
    assert.throws(() => wbmlt.wbmFile(frames.subarray(50), rate, samples.length), RangeError);
    assert.throws(() => wbmlt.wbmFile(frames, rate, samples.length, -1), RangeError);

    // A flipped bit in frame 7 (after the 28-byte header, records of 52
    // bytes): that frame is to be concealed, and decoding conceals it.
    const flipped = file.slice();
    flipped[28 + 7 * 52 + 10] ^= 0x10;
    const corrupt = wbmlt.readWbm(flipped);
    assert.deepEqual(Array.from(corrupt.damaged.keys()).filter((f) => corrupt.damaged[f]), [7]);
    assert.equal(corrupt.report.framesCorrupt, 1);
    const lost = Array.from({length: count}, (_, f) => f === 7);
    assert.deepEqual(
        wbmlt.decode(corrupt.frames, rate, {sampleCount: samples.length, lost: corrupt.damaged}),
        wbmlt.decode(frames, rate, {sampleCount: samples.length, lost}));

    // Cut inside frame 3: three whole frames, then a partial one, concealed.
    const cut = wbmlt.readWbm(file.subarray(0, 28 + 3 * 52 + 20));
    assert.deepEqual(cut.damaged, Uint8Array.of(0, 0, 0, 1));
    assert.deepEqual(cut.frames.subarray(0, 3 * 50), frames.subarray(0, 3 * 50));

    // Headers the library refuses, with its status codes.
    const damagedHeader = file.slice();
    damagedHeader[9] ^= 1;
    for (const [bytes, status] of [
             [damagedHeader, -11], [file.subarray(0, 20), -9], [new Uint8Array(40), -8], [new Uint8Array(0), -8]]) {
      assert.throws(() => wbmlt.readWbm(bytes), (error) => error.status === status && /^wbmlt: /.test(error.message));
    }
    assert.throws(() => wbmlt.readWbm(Array.from(file)), TypeError);
  });

  test('free() ends an object; later calls throw', () => {
    const encoder = new wbmlt.Encoder(16000);
    const decoder = new wbmlt.Decoder(16000);
    encoder.free();
    encoder.free();
    decoder.free();
    assert.throws(() => encoder.encode(frame), /after free/);
    assert.throws(() => decoder.conceal(), /after free/);
    assert.throws(() => decoder.reset(), /after free/);
  });

  test('keeps working while the module memory grows', () => {
    const {samples} = signals[1];
    const expected = wbmlt.encode(samples, 32000);
    const encoder = new wbmlt.Encoder(32000);
    const out = new Uint8Array(expected.length);
    const held = [];
    const padded = new Int16Array(wbmlt.frameCount(samples.length) * 320);
    padded.set(samples);
    for (let f = 0; f < out.length / 80; ++f) {
      // Thousands of objects in the middle of the stream make the memory grow.
      if (f === 5)
        for (let i = 0; i < 6000; ++i) held.push(new wbmlt.Decoder(16000));
      out.set(encoder.encode(padded.subarray(f * 320, (f + 1) * 320)), f * 80);
    }
    assert.deepEqual(out, expected);
    for (const d of held) d.free();
  });
});
