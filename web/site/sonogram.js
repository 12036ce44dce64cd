// Spectrograms: short-time spectra of 16 kHz audio as RGBA pixels (computed
// in the worker), and their drawing on a canvas with axes and a play head.

const kFftSize = 512;        // 32 ms
const kBins = kFftSize / 2;  // 0 to 8 kHz, 31.25 Hz apart
const kFloorDb = -90;

// Dark to bright: the colour of a level between kFloorDb and 0 dB of full scale.
const kStops = [
  [0, 0, 4],
  [40, 11, 84],
  [101, 21, 110],
  [159, 42, 99],
  [212, 72, 66],
  [245, 125, 21],
  [250, 193, 39],
  [252, 255, 164],
];
const kPalette = (() => {
  const palette = new Uint8ClampedArray(256 * 3);
  for (let i = 0; i < 256; ++i) {
    const x = (i / 255) * (kStops.length - 1);
    const k = Math.min(kStops.length - 2, Math.floor(x));
    const t = x - k;
    for (let c = 0; c < 3; ++c) palette[3 * i + c] = kStops[k][c] + t * (kStops[k + 1][c] - kStops[k][c]);
  }
  return palette;
})();

const kWindow = Float64Array.from({length: kFftSize}, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / kFftSize));
const kCos = Float64Array.from({length: kFftSize / 2}, (_, i) => Math.cos((2 * Math.PI * i) / kFftSize));
const kSin = Float64Array.from({length: kFftSize / 2}, (_, i) => -Math.sin((2 * Math.PI * i) / kFftSize));
const kReversed = Uint16Array.from({length: kFftSize}, (_, i) => {
  let r = 0;
  for (let b = 1, v = i; b < kFftSize; b <<= 1, v >>= 1) r = (r << 1) | (v & 1);
  return r;
});

// In-place radix-2 FFT of kFftSize complex values.
function fft(re, im) {
  for (let i = 0; i < kFftSize; ++i) {
    const j = kReversed[i];
    if (j > i) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= kFftSize; size <<= 1) {
    const half = size >> 1;
    const step = kFftSize / size;
    for (let start = 0; start < kFftSize; start += size) {
      for (let k = 0; k < half; ++k) {
        const c = kCos[k * step];
        const s = kSin[k * step];
        const a = start + k;
        const b = a + half;
        const tr = re[b] * c - im[b] * s;
        const ti = re[b] * s + im[b] * c;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

// The spectrogram of 16 kHz samples as an image `columns` wide (one spectrum
// per column, evenly spaced over the signal) and kBins high (low frequencies
// at the bottom). Levels are dB of a full-scale sine, kFloorDb and below black.
export function spectrogramImage(samples, columns) {
  const width = Math.max(1, columns);
  const pixels = new Uint8ClampedArray(width * kBins * 4);
  const re = new Float64Array(kFftSize);
  const im = new Float64Array(kFftSize);
  // A full-scale sine peaks at 32768 * (sum of the window) / 2.
  const reference = (32768 * kFftSize) / 4;
  const hop = samples.length / width;
  for (let x = 0; x < width; ++x) {
    const center = Math.floor((x + 0.5) * hop);
    for (let i = 0; i < kFftSize; ++i) {
      const at = center - kFftSize / 2 + i;
      re[i] = at >= 0 && at < samples.length ? samples[at] * kWindow[i] : 0;
      im[i] = 0;
    }
    fft(re, im);
    for (let bin = 0; bin < kBins; ++bin) {
      const power = re[bin] * re[bin] + im[bin] * im[bin];
      const db = 10 * Math.log10(power / (reference * reference) + 1e-30);
      const level = Math.round(Math.max(0, Math.min(1, 1 - db / kFloorDb)) * 255);
      const at = 4 * ((kBins - 1 - bin) * width + x);
      pixels[at] = kPalette[3 * level];
      pixels[at + 1] = kPalette[3 * level + 1];
      pixels[at + 2] = kPalette[3 * level + 2];
      pixels[at + 3] = 255;
    }
  }
  return {width, height: kBins, pixels};
}

// Draws a spectrogram image (from spectrogramImage, as an ImageBitmap or
// canvas) into `canvas`, with a frequency axis in kHz, a time axis of
// `seconds`, and the play head at `position` seconds (none when null).
export function drawSpectrogram(canvas, image, seconds, position) {
  const ratio = window.devicePixelRatio || 1;
  const cssWidth = canvas.clientWidth;
  const cssHeight = canvas.clientHeight;
  if (canvas.width !== Math.round(cssWidth * ratio) || canvas.height !== Math.round(cssHeight * ratio)) {
    canvas.width = Math.round(cssWidth * ratio);
    canvas.height = Math.round(cssHeight * ratio);
  }
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  const left = 34;
  const bottom = 18;
  const plotWidth = Math.max(1, cssWidth - left);
  const plotHeight = Math.max(1, cssHeight - bottom);
  const style = getComputedStyle(canvas);
  g.clearRect(0, 0, cssWidth, cssHeight);
  g.font = `11px ${style.fontFamily}`;
  g.fillStyle = style.color;
  g.textBaseline = 'middle';
  g.textAlign = 'right';
  for (let khz = 0; khz <= 8; khz += 2) {
    g.fillText(`${khz}k`, left - 5, plotHeight - (khz / 8) * plotHeight + (khz === 8 ? 6 : khz === 0 ? -4 : 0));
  }
  if (image) {
    g.imageSmoothingEnabled = true;
    g.drawImage(image, left, 0, plotWidth, plotHeight);
  } else {
    g.fillStyle = '#000';
    g.fillRect(left, 0, plotWidth, plotHeight);
  }
  if (seconds > 0) {
    g.fillStyle = style.color;
    g.textBaseline = 'top';
    g.textAlign = 'center';
    const step = niceStep(seconds, plotWidth / 70);
    for (let t = 0; t <= seconds + 1e-9; t += step) {
      const x = left + (t / seconds) * plotWidth;
      g.textAlign = t === 0 ? 'left' : x > cssWidth - 20 ? 'right' : 'center';
      g.fillText(`${+ t.toFixed(2)} s`, x, plotHeight + 4);
    }
    if (position !== null) {
      const x = left + Math.min(1, position / seconds) * plotWidth;
      g.fillStyle = '#fff';
      g.fillRect(Math.round(x) - 1, 0, 2, plotHeight);
    }
  }
}

// A round step (1, 2 or 5 times a power of ten) that divides `span` into
// at most `count` parts.
function niceStep(span, count) {
  const raw = span / Math.max(1, Math.floor(count));
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5, 10])
    if (m * power >= raw) return m * power;
  return 10 * power;
}
