// wbmlt in JavaScript: the codec's C library compiled to WebAssembly, for
// browsers (page, worker) and node.
//
//   import { Encoder, Decoder, encode, decode } from './wbmlt.js';
//
// Audio is 16000 samples/s mono, 16-bit (Int16Array); a frame is 320 samples
// (20 ms). Bit rates are 16000 to 32000 bit/s in steps of 800; a coded frame
// is bit_rate / 400 bytes (40 to 80), its first bit in the most significant
// bit of the first byte. Encoder and Decoder code one frame at a time; the
// decoder's output lags the encoder's input by one frame. encode() and
// decode() code a whole buffer and give back audio that lines up with the
// input and has its length.
//
// Every function throws a RangeError or TypeError for a bad argument, before
// any state changes. The module instantiates itself when it is imported:
// the build with 128-bit SIMD instructions where the engine has them,
// otherwise the plain one (both give the same bits and samples). Importing
// 'wbmlt.js?core=plain' or '?core=simd' asks for one of them.

export const SAMPLE_RATE = 16000;
export const SAMPLES_PER_FRAME = 320;
export const MIN_BIT_RATE = 16000;
export const MAX_BIT_RATE = 32000;
export const BIT_RATE_STEP = 800;

// A module of one function that returns a 128-bit vector: valid where the
// engine has SIMD.
const kSimdProbe = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,
  0x03, 0x02, 0x01, 0x00, 0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x11, 0x0b,
]);
const requested = new URL(import.meta.url).searchParams.get('core');
if (requested !== null && requested !== 'plain' && requested !== 'simd') {
  throw new Error(`wbmlt: unknown build '${requested}' (plain or simd)`);
}
export const build = requested ?? (WebAssembly.validate(kSimdProbe) ? 'simd' : 'plain');
const coreName = build === 'simd' ? 'wbmlt_core_simd' : 'wbmlt_core';
const {default: createWbmltCore} = await import(`./${coreName}.js`);

// Loads the compiled code beside this file: fetched (and compiled while it
// streams) in a browser, read from disk in node.
async function instantiate(imports, receive) {
  const url = new URL(`${coreName}.wasm`, import.meta.url);
  if (url.protocol === 'file:') {
    const {readFile} = await import('node:fs/promises');
    const {instance} = await WebAssembly.instantiate(await readFile(url), imports);
    return receive(instance);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: HTTP ${response.status}`);
  // A static host that serves .wasm without application/wasm cannot stream.
  const streamable = (response.headers.get('Content-Type') || '').startsWith('application/wasm');
  const {instance} = streamable ? await WebAssembly.instantiateStreaming(response, imports) :
                                  await WebAssembly.instantiate(await response.arrayBuffer(), imports);
  return receive(instance);
}

const core = await new Promise((resolve, reject) => {
  createWbmltCore({
    instantiateWasm(imports, receive) {
      instantiate(imports, receive).catch(reject);
      return {};
    },
  }).then(resolve, reject);
});

// The C API's status codes that JavaScript's own checks stand in for.
const kErrorBadBitRate = -2;
const kErrorBufferTooSmall = -3;

// One scratch area in the module's memory for every call: the codec objects
// copy what they keep, and JavaScript runs one call at a time. It holds a
// block of samples (a frame, or a piece of a stream), a frame's words and
// bytes, and one int the C functions report through.
const kMaxFrameWords = 40;
const kMaxFrameBytes = 80;
const kBlockSamples = 32 * SAMPLES_PER_FRAME;
const samplesAt = core._malloc(2 * kBlockSamples + 2 * kMaxFrameWords + kMaxFrameBytes + 4);
const wordsAt = samplesAt + 2 * kBlockSamples;
const bytesAt = wordsAt + 2 * kMaxFrameWords;
const intAt = bytesAt + kMaxFrameBytes;

// The version of the C library inside, "MAJOR.MINOR.PATCH".
export const version = cString(core._wbmlt_version());

function heap16() {
  // A fresh view each time: growing the memory detaches the old one.
  return new Int16Array(core.HEAP16.buffer);
}

function cString(at) {
  const bytes = core.HEAPU8;
  let end = at;
  while (bytes[end] !== 0) ++end;
  return String.fromCharCode(...bytes.subarray(at, end));
}

function statusMessage(status) {
  return cString(core._wbmlt_status_message(status));
}

// The frame's words at wordsAt to its bytes at bytesAt, and back, in the
// library's fixed byte order.
function wordsToBytes(words) {
  return check(core._wbmlt_frame_to_bytes(wordsAt, words, bytesAt, kMaxFrameBytes));
}

function bytesToWords(frame) {
  core.HEAPU8.set(frame, bytesAt);
  return check(core._wbmlt_frame_from_bytes(bytesAt, frame.length, wordsAt, kMaxFrameWords));
}

function samplesOut(count) {
  return heap16().subarray(samplesAt >> 1, (samplesAt >> 1) + count);
}

function check(status) {
  if (status < 0) throw new Error(`wbmlt: ${statusMessage(status)}`);
  return status;
}

export function isValidBitRate(bitRate) {
  return Number.isInteger(bitRate) && bitRate >= MIN_BIT_RATE && bitRate <= MAX_BIT_RATE &&
      bitRate % BIT_RATE_STEP === 0;
}

function checkBitRate(bitRate) {
  if (!isValidBitRate(bitRate)) {
    throw new RangeError(`wbmlt: bit rate ${bitRate}: ${statusMessage(kErrorBadBitRate)}`);
  }
}

// Bytes in one coded frame at bitRate.
export function bytesPerFrame(bitRate) {
  checkBitRate(bitRate);
  return bitRate / 400;
}

function checkSamples(samples, what) {
  if (!(samples instanceof Int16Array)) throw new TypeError(`wbmlt: ${what} must be an Int16Array`);
}

function checkBytes(bytes, what) {
  if (!(bytes instanceof Uint8Array)) throw new TypeError(`wbmlt: ${what} must be a Uint8Array`);
}

// Frees the C objects of encoders and decoders that are collected without
// free(); free() itself is the prompt way.
const finalizer = new FinalizationRegistry(({destroy, handle}) => destroy(handle));

class Handle {
  #handle;
  #bitRate;
  #destroy;
  #token = {};

  constructor(bitRate, create, destroy) {
    checkBitRate(bitRate);
    check(create(bitRate, intAt));
    this.#handle = core.HEAPU32[intAt >> 2];
    this.#bitRate = bitRate;
    this.#destroy = destroy;
    finalizer.register(this, {destroy, handle: this.#handle}, this.#token);
  }

  get bitRate() {
    return this.#bitRate;
  }

  get bytesPerFrame() {
    return this.#bitRate / 400;
  }

  get handle() {
    if (this.#handle === 0) throw new Error(`wbmlt: ${this.constructor.name} used after free()`);
    return this.#handle;
  }

  // Frees the C object; the instance cannot be used afterwards. Safe to call twice.
  free() {
    if (this.#handle === 0) return;
    finalizer.unregister(this.#token);
    this.#destroy(this.#handle);
    this.#handle = 0;
  }
}

export class Encoder extends Handle {
  constructor(bitRate) {
    super(bitRate, core._wbmlt_encoder_create, core._wbmlt_encoder_destroy);
  }

  // Codes 320 samples into one frame of bytesPerFrame bytes. Writes into
  // `into` (a Uint8Array of at least bytesPerFrame bytes) when it is given.
  encode(samples, into = new Uint8Array(this.bytesPerFrame)) {
    checkSamples(samples, 'samples');
    if (samples.length !== SAMPLES_PER_FRAME) {
      throw new RangeError(`wbmlt: a frame is ${SAMPLES_PER_FRAME} samples, not ${samples.length}`);
    }
    checkBytes(into, 'the frame buffer');
    if (into.length < this.bytesPerFrame) throw new RangeError(`wbmlt: ${statusMessage(kErrorBufferTooSmall)}`);
    const handle = this.handle;
    heap16().set(samples, samplesAt >> 1);
    const words = check(core._wbmlt_encode(handle, samplesAt, wordsAt, kMaxFrameWords));
    into.set(core.HEAPU8.subarray(bytesAt, bytesAt + wordsToBytes(words)));
    return into;
  }

  // Back to the state of a new encoder.
  reset() {
    check(core._wbmlt_encoder_reset(this.handle));
  }
}

export class Decoder extends Handle {
  #concealed = false;

  constructor(bitRate) {
    super(bitRate, core._wbmlt_decoder_create, core._wbmlt_decoder_destroy);
  }

  // Whether the last frame out of decode() or conceal() was concealed: by
  // conceal(), or by decode() for a frame that failed the frame check.
  get concealed() {
    return this.#concealed;
  }

  // Decodes one received frame of bytesPerFrame bytes into 320 samples, each
  // a multiple of 4; a frame that fails the frame check is concealed.
  // Writes into `into` (an Int16Array of 320 samples) when it is given.
  decode(frame, into = new Int16Array(SAMPLES_PER_FRAME)) {
    checkBytes(frame, 'frame');
    if (frame.length !== this.bytesPerFrame) {
      throw new RangeError(
          `wbmlt: a frame at ${this.bitRate} bit/s is ${this.bytesPerFrame} bytes, not ${frame.length}`);
    }
    this.#checkOutput(into);
    const handle = this.handle;
    bytesToWords(frame);
    check(core._wbmlt_decode_checked(handle, wordsAt, kMaxFrameWords, samplesAt, intAt));
    this.#concealed = core.HEAP32[intAt >> 2] !== 0;
    into.set(samplesOut(SAMPLES_PER_FRAME));
    return into;
  }

  // The 320 samples of a frame that was lost or arrived damaged: the first
  // one repeats the last good frame, after it the output fades away.
  conceal(into = new Int16Array(SAMPLES_PER_FRAME)) {
    this.#checkOutput(into);
    check(core._wbmlt_conceal(this.handle, samplesAt));
    this.#concealed = true;
    into.set(samplesOut(SAMPLES_PER_FRAME));
    return into;
  }

  // Back to the state of a new decoder.
  reset() {
    check(core._wbmlt_decoder_reset(this.handle));
    this.#concealed = false;
  }

  #checkOutput(into) {
    checkSamples(into, 'the output');
    if (into.length !== SAMPLES_PER_FRAME) {
      throw new RangeError(`wbmlt: a frame is ${SAMPLES_PER_FRAME} samples, not ${into.length}`);
    }
  }
}

// The library's stream encoder and decoder for one whole-buffer call.
function withStream(create, destroy, bitRate, run) {
  checkBitRate(bitRate);
  check(create(bitRate, intAt));
  const handle = core.HEAPU32[intAt >> 2];
  try {
    return run(handle);
  } finally {
    destroy(handle);
  }
}

const kProgressFrames = 500;

// Frames that code `sampleCount` samples: every frame that holds input, the
// last one padded with zeros, and one frame more that flushes the
// transform's delay (none for no input).
export function frameCount(sampleCount) {
  return sampleCount === 0 ? 0 : Math.ceil(sampleCount / SAMPLES_PER_FRAME) + 1;
}

// Codes a whole buffer with the library's stream encoder:
// frameCount(samples.length) frames back to back. Options:
//   onProgress   called as onProgress(framesDone, frames) every 500 frames
export function encode(samples, bitRate, {onProgress} = {}) {
  checkSamples(samples, 'samples');
  return withStream(core._wbmlt_stream_encoder_create, core._wbmlt_stream_encoder_destroy, bitRate, (stream) => {
    const size = bitRate / 400;
    const frames = frameCount(samples.length);
    const out = new Uint8Array(frames * size);
    let done = 0;
    const pullReady = () => {
      while (core._wbmlt_stream_encoder_frames_ready(stream) > 0) {
        const words = check(core._wbmlt_stream_encoder_pull(stream, wordsAt, kMaxFrameWords, 0));
        if (done === frames) throw new Error('wbmlt: the stream encoder gave more frames than its input needs');
        out.set(core.HEAPU8.subarray(bytesAt, bytesAt + wordsToBytes(words)), done * size);
        if (++done % kProgressFrames === 0) onProgress?.(done, frames);
      }
    };
    for (let begin = 0; begin < samples.length; begin += kBlockSamples) {
      const block = samples.subarray(begin, begin + kBlockSamples);
      heap16().set(block, samplesAt >> 1);
      check(core._wbmlt_stream_encoder_push(stream, samplesAt, block.length));
      pullReady();
    }
    check(core._wbmlt_stream_encoder_flush(stream));
    pullReady();
    if (done !== frames) throw new Error(`wbmlt: the stream encoder gave ${done} frames, not ${frames}`);
    return out;
  });
}

// Decodes the frames of encode() with the library's stream decoder back into
// audio that lines up with the coded input: the decoder's first 320 samples
// (its delay) are left out and `sampleCount` samples come back (default:
// all that the frames hold). Options:
//   sampleCount  samples to give back, at most (frames - 1) * 320
//   lost         frames lost in transit, to conceal: an array-like of flags,
//                one per frame (a true value conceals that frame)
//   concealed    a Uint8Array of one entry per frame, set to 1 for every
//                frame the decoder concealed (lost, or failing the frame
//                check) and 0 for the others
//   onProgress   as for encode()
export function decode(frames, bitRate, {sampleCount, lost, concealed, onProgress} = {}) {
  checkBytes(frames, 'frames');
  const size = bytesPerFrame(bitRate);
  if (frames.length % size !== 0) {
    throw new RangeError(`wbmlt: ${frames.length} bytes are not whole frames of ${size} bytes`);
  }
  const count = frames.length / size;
  const capacity = Math.max(0, count - 1) * SAMPLES_PER_FRAME;
  const length = sampleCount ?? capacity;
  if (!Number.isInteger(length) || length < 0 || length > capacity) {
    throw new RangeError(`wbmlt: ${count} frames cannot give ${length} samples (at most ${capacity})`);
  }
  if (lost !== undefined && lost.length !== count) {
    throw new RangeError(`wbmlt: ${lost.length} loss flags for ${count} frames`);
  }
  if (concealed !== undefined) {
    checkBytes(concealed, 'concealed');
    if (concealed.length !== count)
      throw new RangeError(`wbmlt: ${concealed.length} concealed flags for ${count} frames`);
  }
  return withStream(core._wbmlt_stream_decoder_create, core._wbmlt_stream_decoder_destroy, bitRate, (stream) => {
    // The count is a 64-bit argument, passed as its low and high halves.
    check(core._wbmlt_stream_decoder_set_sample_count(stream, length % 2 ** 32, Math.floor(length / 2 ** 32)));
    const out = new Int16Array(length);
    let done = 0;
    for (let f = 0; f < count; ++f) {
      if (lost?.[f]) {
        check(core._wbmlt_stream_decoder_push_lost(stream));
        if (concealed) concealed[f] = 1;
      } else {
        bytesToWords(frames.subarray(f * size, (f + 1) * size));
        check(core._wbmlt_stream_decoder_push(stream, wordsAt, kMaxFrameWords, intAt));
        if (concealed) concealed[f] = core.HEAP32[intAt >> 2] !== 0 ? 1 : 0;
      }
      while (core._wbmlt_stream_decoder_samples_ready(stream) > 0) {
        const got = check(core._wbmlt_stream_decoder_pull(stream, samplesAt, kBlockSamples));
        out.set(samplesOut(got), done);
        done += got;
      }
      if ((f + 1) % kProgressFrames === 0) onProgress?.(f + 1, count);
    }
    if (done !== length) throw new Error(`wbmlt: the stream decoder gave ${done} samples, not ${length}`);
    return out;
  });
}

// .wbm files, through the library's writer and reader. Their C records are
// plain 32-bit fields: wbmlt_wbm_info has six (version, bit rate, whether the
// length is known, frame count, sample count, source rate), wbmlt_wbm_report
// four 64-bit counts and an int.
const kInfoFields = 6;
const kReportBytes = 40;
const kWbmChunkBytes = 96;  // the longest record the writer hands out at a time
const infoAt = core._malloc(4 * kInfoFields + kReportBytes + kWbmChunkBytes);
const reportAt = infoAt + 4 * kInfoFields;
const chunkAt = reportAt + kReportBytes;
core._wbmlt_wbm_info_init(infoAt);
if (core.HEAP32[infoAt >> 2] !== 2 || core.HEAP32[(infoAt >> 2) + 1] !== 24000) {
  throw new Error('wbmlt: the library\'s .wbm record is not laid out as this module expects');
}

// An Error for a status code of the C API, which it carries as `status`.
function statusError(status) {
  const error = new Error(`wbmlt: ${statusMessage(status)}`);
  error.status = status;
  return error;
}

function concat(chunks, total) {
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

// The .wbm file of frames from encode(), as the library writes it (version
// 2: a header that gives the bit rate, the frame and sample counts and the
// rate the audio was coded from, or 0; then every frame with its checksum).
export function wbmFile(frames, bitRate, sampleCount, sourceRate = 0) {
  checkBytes(frames, 'frames');
  const size = bytesPerFrame(bitRate);
  const count = frames.length / size;
  if (!Number.isInteger(count) || count !== frameCount(sampleCount)) {
    throw new RangeError(`wbmlt: ${frames.length} bytes are not the frames of ${sampleCount} samples`);
  }
  if (!Number.isInteger(sourceRate) || sourceRate < 0 || sourceRate >= 2 ** 32) {
    throw new RangeError(`wbmlt: source rate ${sourceRate}`);
  }
  core._wbmlt_wbm_info_init(infoAt);
  core.HEAPU32.set([bitRate, 1, count, sampleCount, sourceRate], (infoAt >> 2) + 1);
  check(core._wbmlt_wbm_writer_create(infoAt, intAt));
  const writer = core.HEAPU32[intAt >> 2];
  try {
    const chunks = [];
    let total = 0;
    const keep = (bytes) => {
      chunks.push(core.HEAPU8.slice(chunkAt, chunkAt + bytes));
      total += bytes;
    };
    keep(check(core._wbmlt_wbm_writer_header(writer, chunkAt, kWbmChunkBytes)));
    for (let f = 0; f < count; ++f) {
      bytesToWords(frames.subarray(f * size, (f + 1) * size));
      keep(check(core._wbmlt_wbm_writer_frame(writer, wordsAt, kMaxFrameWords, chunkAt, kWbmChunkBytes)));
    }
    keep(check(core._wbmlt_wbm_writer_finish(writer, sampleCount, chunkAt, kWbmChunkBytes)));
    return concat(chunks, total);
  } finally {
    core._wbmlt_wbm_writer_destroy(writer);
  }
}

const kFrameGood = 1;

// Reads a .wbm file (either version) with the library's reader:
//   { version, bitRate, sampleCount, sourceRate, frames, damaged, report }
// frames are the file's frames back to back as encode() gives them; damaged
// has one entry per frame, 1 where the frame must be concealed (its checksum
// does not match, or the file ends inside it): decode(frames, bitRate,
// { lost: damaged }). sampleCount is the file's, null when a file of unknown
// length was cut before its end record; a file cut short holds fewer frames
// than sampleCount needs. report counts what the reader found: framesCorrupt,
// framesMissing, trailingBytes, endRecordMissing. A header the library
// refuses throws an Error whose `status` is the C API's code.
export function readWbm(bytes) {
  checkBytes(bytes, 'bytes');
  check(core._wbmlt_wbm_reader_create(intAt));
  const reader = core.HEAPU32[intAt >> 2];
  try {
    const chunks = [];
    const damaged = [];
    let size = 0;
    const takeFrames = () => {
      if (size === 0) {
        if (core._wbmlt_wbm_reader_info(reader, infoAt) !== 0) return;
        size = core.HEAP32[(infoAt >> 2) + 1] / 400;
      }
      for (let status; (status = check(core._wbmlt_wbm_reader_next(reader, wordsAt, kMaxFrameWords))) !== 0;) {
        chunks.push(core.HEAPU8.slice(bytesAt, bytesAt + wordsToBytes(size / 2)));
        damaged.push(status === kFrameGood ? 0 : 1);
      }
    };
    const block = 2 * kBlockSamples;
    for (let at = 0; at < bytes.length; at += block) {
      const piece = bytes.subarray(at, at + block);
      core.HEAPU8.set(piece, samplesAt);
      const status = core._wbmlt_wbm_reader_push(reader, samplesAt, piece.length);
      if (status < 0) throw statusError(status);
      takeFrames();
    }
    const status = core._wbmlt_wbm_reader_finish(reader);
    if (status < 0) throw statusError(status);
    takeFrames();
    check(core._wbmlt_wbm_reader_info(reader, infoAt));
    const info = core.HEAPU32.subarray(infoAt >> 2, (infoAt >> 2) + kInfoFields);
    const known = core._wbmlt_wbm_reader_sample_count(reader, intAt) === 1;
    const sampleCount = known ? core.HEAPU32[intAt >> 2] : null;
    check(core._wbmlt_wbm_reader_report(reader, reportAt));
    const u64 = (field) =>
        core.HEAPU32[(reportAt >> 2) + 2 * field] + 2 ** 32 * core.HEAPU32[(reportAt >> 2) + 2 * field + 1];
    return {
      version: info[0],
      bitRate: info[1],
      sampleCount,
      sourceRate: info[5],
      frames: concat(chunks, chunks.length * size),
      damaged: Uint8Array.from(damaged),
      report: {
        framesCorrupt: u64(1),
        framesMissing: u64(2),
        trailingBytes: u64(3),
        endRecordMissing: core.HEAP32[(reportAt >> 2) + 8] !== 0,
      },
    };
  } finally {
    core._wbmlt_wbm_reader_destroy(reader);
  }
}
