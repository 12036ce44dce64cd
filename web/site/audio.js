// Audio in and out of the page: WAV files, mixing to mono, the quality
// measures, and the simulated frame loss.

function header(out, {coding, sampleRate, bits, data}) {
  const text = (at, t) => [...t].forEach((c, i) => out.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  out.setUint32(4, 36 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  out.setUint32(16, 16, true);
  out.setUint16(20, coding, true);
  out.setUint16(22, 1, true);  // mono
  out.setUint32(24, sampleRate, true);
  out.setUint32(28, (sampleRate * bits) / 8, true);
  out.setUint16(32, bits / 8, true);
  out.setUint16(34, bits, true);
  text(36, 'data');
  out.setUint32(40, data, true);
}

// A 16-bit PCM WAV file of mono samples.
export function wavFile(samples, sampleRate) {
  const data = samples.length * 2;
  const out = new DataView(new ArrayBuffer(44 + data));
  header(out, {coding: 1, sampleRate, bits: 16, data});
  for (let i = 0; i < samples.length; ++i) out.setInt16(44 + 2 * i, samples[i], true);
  return new Uint8Array(out.buffer);
}

// The audio of a WAV file as one mono channel, the mean of its channels at
// full scale +-1 (integer samples divided by 2^(bits - 1), as the wbmlt tool
// reads them): { sampleRate, channels, mono: Float64Array }. Null for a file
// that is not WAV, or a WAV coding other than integer or float PCM (the
// browser may decode those); throws for a WAV file without its format or data.
export function parseWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let format = null;
  let data = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    if (tag(at) === 'fmt ' && size >= 16 && at + 24 <= bytes.length) {
      let coding = view.getUint16(at + 8, true);
      // WAVE_FORMAT_EXTENSIBLE names the coding in its sub-format.
      if (coding === 0xfffe && size >= 40 && at + 34 <= bytes.length) coding = view.getUint16(at + 32, true);
      format = {
        coding,
        channels: view.getUint16(at + 10, true),
        sampleRate: view.getUint32(at + 12, true),
        blockAlign: view.getUint16(at + 20, true),
        bits: view.getUint16(at + 22, true),
      };
    } else if (tag(at) === 'data') {
      // A writer that never finished may leave the size too large: the
      // samples that are there count.
      data = {at: at + 8, size: Math.min(size, bytes.length - at - 8)};
    }
    at += 8 + size + (size & 1);
  }
  if (!format || !data) throw new Error('a WAV file without its format or its data');
  const {coding, channels, sampleRate, blockAlign, bits} = format;
  const bytesPerSample = bits / 8;
  const integer = coding === 1 && [8, 16, 24, 32].includes(bits);
  const float = coding === 3 && (bits === 32 || bits === 64);
  if (!(integer || float) || channels < 1 || blockAlign !== channels * bytesPerSample || sampleRate < 1) return null;
  const read = {
    8: (at) => (bytes[at] - 128) / 128,
    16: (at) => view.getInt16(at, true) / 32768,
    24: (at) => (view.getInt16(at + 1, true) * 256 + bytes[at]) / 8388608,
    32: float ? (at) => view.getFloat32(at, true) : (at) => view.getInt32(at, true) / 2147483648,
    64: (at) => view.getFloat64(at, true),
  }[bits];
  const n = Math.floor(data.size / blockAlign);
  const mono = new Float64Array(n);
  for (let i = 0, at = data.at; i < n; ++i) {
    let sum = 0;
    for (let c = 0; c < channels; ++c, at += bytesPerSample) sum += read(at);
    mono[i] = sum / channels;
  }
  return {sampleRate, channels, mono};
}

// Mono samples at full scale +-1 as 16-bit samples, x * 32768 rounded half
// to even and clamped, as the wbmlt tool converts; counts the samples that
// had to be clamped.
export function toInt16(mono) {
  const out = new Int16Array(mono.length);
  let clipped = 0;
  for (let i = 0; i < mono.length; ++i) {
    const v = mono[i] * 32768;
    let r = Math.round(v);
    if (r - v === 0.5 && r % 2 !== 0) r -= 1;
    if (r > 32767 || r < -32768) {
      ++clipped;
      r = r > 0 ? 32767 : -32768;
    }
    out[i] = r;
  }
  return {samples: out, clipped};
}

// The mean of several channels (Float32Arrays at full scale +-1).
export function mixToMono(channels) {
  if (channels.length === 1) return channels[0];
  const mono = new Float64Array(channels[0].length);
  for (let i = 0; i < mono.length; ++i) {
    let sum = 0;
    for (const channel of channels) sum += channel[i];
    mono[i] = sum / channels.length;
  }
  return mono;
}

// A 32-bit float WAV file of mono samples at full scale +-1.
export function floatWavFile(mono, sampleRate) {
  const data = mono.length * 4;
  const out = new DataView(new ArrayBuffer(44 + data));
  header(out, {coding: 3, sampleRate, bits: 32, data});
  for (let i = 0; i < mono.length; ++i) out.setFloat32(44 + 4 * i, mono[i], true);
  return new Uint8Array(out.buffer);
}

export function toFloat(samples) {
  const out = new Float32Array(samples.length);
  for (let i = 0; i < samples.length; ++i) out[i] = samples[i] / 32768;
  return out;
}

// SNR over the whole signal and segmental SNR (mean over 20 ms segments of
// the segment SNR clamped to -10..35 dB, leaving out segments below -60 dB
// of full scale), decoded against reference, both lined up.
export function quality(reference, decoded) {
  const n = Math.min(reference.length, decoded.length);
  const silence = (32768 * 10 ** (-60 / 20)) ** 2;
  const db = (s, e) => (s === 0 ? NaN : e === 0 ? Infinity : 10 * Math.log10(s / e));
  let signal = 0;
  let noise = 0;
  let segmentSum = 0;
  let segments = 0;
  for (let begin = 0; begin < n; begin += 320) {
    const end = Math.min(n, begin + 320);
    let s = 0;
    let e = 0;
    for (let i = begin; i < end; ++i) {
      const x = reference[i];
      const d = decoded[i] - x;
      s += x * x;
      e += d * d;
    }
    signal += s;
    noise += e;
    if (s / (end - begin) >= silence) {
      segmentSum += Math.min(35, Math.max(-10, db(s, e)));
      ++segments;
    }
  }
  return {snr: db(signal, noise), segmentalSnr: segments ? segmentSum / segments : NaN};
}

// Which of `count` frames a channel that loses `percent` % of them drops.
// Each frame draws one number from a fixed random sequence and is lost when
// it falls below the rate, so the same audio loses the same frames every
// time and a higher rate loses those frames and more.
export function lostFrames(count, percent) {
  const lost = new Uint8Array(count);
  const limit = (percent / 100) * 2 ** 32;
  let state = 0x9e3779b9;
  for (let f = 0; f < count; ++f) {
    // xorshift32
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    lost[f] = state >>> 0 < limit ? 1 : 0;
  }
  return lost;
}
