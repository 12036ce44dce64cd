// The page's coding runs here, off the main thread: coding and decoding,
// the simulated frame loss, the quality figures and the spectrograms.
//
// Messages in:  { type: 'load', id, samples }            a new input (16 kHz mono Int16Array)
//               { type: 'code', id, bitRate, lossPercent, sourceRate }
// Messages out: { type: 'ready', version, build } once the codec is loaded,
//               { type: 'loaded', id, image, playable }   the input's spectrogram and
//                                                         its samples as floats, to play
//               { type: 'progress', id, stage, fraction }
//               { type: 'coded', id, ... }              see code() below
// Everything that takes time in proportion to the audio's length happens
// here, the WAV file and the samples to play included.
//               { type: 'error', id, message }
//               { type: 'unavailable', message } when the codec cannot be loaded
import {lostFrames, quality, toFloat, wavFile} from './audio.js';
import {spectrogramImage} from './sonogram.js';

const kColumns = 1200;
let codec = null;
let input = null;

function columnsFor(samples) {
  return Math.max(1, Math.min(kColumns, Math.ceil(samples.length / 160)));
}

function code({id, bitRate, lossPercent, sourceRate}) {
  const samples = input;
  const seconds = samples.length / codec.SAMPLE_RATE;
  const progress = (stage) => (done, total) => postMessage({type: 'progress', id, stage, fraction: done / total});

  let start = performance.now();
  const frames = codec.encode(samples, bitRate, {onProgress: progress('encoding')});
  const encodeSeconds = (performance.now() - start) / 1000;

  const count = codec.frameCount(samples.length);
  const lost = lostFrames(count, lossPercent);
  start = performance.now();
  const concealed = new Uint8Array(count);
  const decoded =
      codec.decode(frames, bitRate, {sampleCount: samples.length, lost, concealed, onProgress: progress('decoding')});
  const decodeSeconds = (performance.now() - start) / 1000;

  const wbm = codec.wbmFile(frames, bitRate, samples.length, sourceRate);
  const image = spectrogramImage(decoded, columnsFor(decoded));
  const {snr, segmentalSnr} = quality(samples, decoded);
  const wav = wavFile(decoded, codec.SAMPLE_RATE);
  const playable = toFloat(decoded);
  const result = {
    type: 'coded',
    id,
    bitRate,
    lossPercent,
    samples: decoded.length,
    wav,
    playable,
    wbm,
    image,
    snr,
    segmentalSnr,
    frames: count,
    lostFrames: lost.reduce((a, b) => a + b, 0),
    concealedFrames: concealed.reduce((a, b) => a + b, 0),
    encodeSpeed: seconds / encodeSeconds,
    decodeSpeed: seconds / decodeSeconds,
  };
  postMessage(result, [wav.buffer, playable.buffer, wbm.buffer, image.pixels.buffer]);
}

function load({id, samples}) {
  input = samples;
  const image = spectrogramImage(samples, columnsFor(samples));
  const playable = toFloat(samples);
  postMessage({type: 'loaded', id, image, playable}, [image.pixels.buffer, playable.buffer]);
}

// An input may arrive before the codec has loaded (the page sends it as soon
// as the file is read); only coding has to wait for the codec, and the page
// asks for it only once the codec is ready.
onmessage = ({data}) => {
  try {
    if (data.type === 'load') {
      load(data);
    } else if (data.type === 'code') {
      if (!codec) throw new Error('the codec is not loaded');
      code(data);
    }
  } catch (error) {
    postMessage({type: 'error', id: data.id, message: String(error?.message ?? error)});
  }
};

try {
  codec = await import('./wbmlt.js');
  postMessage({type: 'ready', version: codec.version, build: codec.build});
} catch (error) {
  postMessage({type: 'unavailable', message: String(error?.message ?? error)});
}
