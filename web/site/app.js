// The page: picks up audio, sends it to the worker for coding, shows and
// plays the result.
import {InputError, readAudioFile, Recorder} from './input.js';
import {Player} from './player.js';
import {drawSpectrogram} from './sonogram.js';

const $ = (id) => document.getElementById(id);
const ui = {
  drop: $('drop'),
  file: $('file'),
  record: $('record'),
  message: $('message'),
  inputInfo: $('input-info'),
  bitRate: $('bitrate'),
  bitRateValue: $('bitrate-value'),
  loss: $('loss'),
  lossValue: $('loss-value'),
  progress: $('progress'),
  play: $('play'),
  pickA: $('pick-a'),
  pickB: $('pick-b'),
  time: $('time'),
  figureA: $('figure-a'),
  figureB: $('figure-b'),
  captionB: $('caption-b'),
  canvasA: $('spectrogram-a'),
  canvasB: $('spectrogram-b'),
  results: $('results'),
  snr: $('snr'),
  segmentalSnr: $('segmental-snr'),
  size: $('size'),
  lost: $('lost'),
  encodeSpeed: $('encode-speed'),
  decodeSpeed: $('decode-speed'),
  downloadWbm: $('download-wbm'),
  downloadWav: $('download-wav'),
  buildInfo: $('build-info'),
};

const player = new Player();
const worker = new Worker(new URL('worker.js', import.meta.url), {type: 'module'});
const state = {
  ready: false,
  input: null,  // { id, name, sampleCount, sourceRate }
  images: {a: null, b: null},
  busy: false,    // a coding request is with the worker
  queued: false,  // the settings changed while it was busy
  urls: [],
  shown: null,         // the result on show
  unavailable: false,  // the codec could not be loaded
};
let nextInputId = 1;

function showMessage(text, kind = 'error') {
  ui.message.textContent = text;
  ui.message.className = kind;
  ui.message.hidden = !text;
}

function formatTime(seconds) {
  const m = Math.floor(seconds / 60);
  const s = seconds - 60 * m;
  return `${m}:${s.toFixed(1).padStart(4, '0')}`;
}

function formatDb(value) {
  if (Number.isNaN(value)) return 'n/a (silent input)';
  if (value === Infinity) return '∞ (identical)';
  return `${value.toFixed(2)} dB`;
}

function settings() {
  return {bitRate: Number(ui.bitRate.value), lossPercent: Number(ui.loss.value)};
}

function showSettings() {
  const {bitRate, lossPercent} = settings();
  ui.bitRateValue.textContent = `${bitRate} bit/s`;
  ui.lossValue.textContent = `${lossPercent} %`;
}

function setBusy(busy) {
  state.busy = busy;
  document.body.dataset.busy = String(busy);
  ui.progress.hidden = !busy;
  if (busy) ui.progress.removeAttribute('value');
}

// Asks the worker to code the input with the current settings; while it is
// busy, the latest settings wait for it.
function requestCoding() {
  if (!state.input || !state.ready) return;
  if (state.busy) {
    state.queued = true;
    return;
  }
  setBusy(true);
  worker.postMessage({type: 'code', id: state.input.id, ...settings(), sourceRate: state.input.sourceRate});
}

function replaceUrl(link, bytes, type, name) {
  const url = URL.createObjectURL(new Blob([bytes], {type}));
  state.urls.push(url);
  link.href = url;
  link.download = name;
  link.setAttribute('aria-disabled', 'false');
}

function stem(name) {
  return name.replace(/\.[^.]*$/, '') || 'audio';
}

function showResult(result) {
  const {input} = state;
  for (const url of state.urls) URL.revokeObjectURL(url);
  state.urls = [];
  const lossText = result.lossPercent ? `-loss${result.lossPercent}` : '';
  replaceUrl(ui.downloadWbm, result.wbm, 'application/octet-stream', `${stem(input.name)}-${result.bitRate}.wbm`);
  replaceUrl(ui.downloadWav, result.wav, 'audio/wav', `${stem(input.name)}-${result.bitRate}${lossText}.wav`);

  ui.snr.textContent = formatDb(result.snr);
  ui.segmentalSnr.textContent = formatDb(result.segmentalSnr);
  const pcmBytes = input.sampleCount * 2;
  const percent = ((100 * result.wbm.length) / pcmBytes).toFixed(1);
  ui.size.textContent = `${result.wbm.length.toLocaleString('en')} bytes, ${percent} % of PCM`;
  // The decoder may also conceal a frame that arrived but fails its check.
  const judged = result.concealedFrames - result.lostFrames;
  ui.lost.textContent =
      `${result.lostFrames} of ${result.frames} frames` + (judged ? `, and ${judged} found bad and concealed` : '');
  ui.encodeSpeed.textContent = `${Math.round(result.encodeSpeed)}× real time`;
  ui.decodeSpeed.textContent = `${Math.round(result.decodeSpeed)}× real time`;
  ui.captionB.textContent =
      `Decoded at ${result.bitRate} bit/s` + (result.lossPercent ? `, ${result.lossPercent} % frame loss` : '');
  player.setDecoded(result.playable);
  ui.pickB.disabled = false;
  state.shown = result;
  makeImage(result.image).then((image) => {
    if (state.shown !== result) return;
    state.images.b = image;
    draw();
    // What the result was made with, for whoever reads the page's state (the
    // browser test), once everything is shown.
    Object.assign(ui.results.dataset, {
      bitRate: result.bitRate,
      loss: result.lossPercent,
      snr: result.snr,
      samples: result.samples,
      lostFrames: result.lostFrames,
    });
  });
}

async function makeImage({width, height, pixels}) {
  return createImageBitmap(new ImageData(pixels, width, height));
}

function draw() {
  const seconds = player.duration;
  const position = state.input ? player.position : null;
  drawSpectrogram(ui.canvasA, state.images.a, seconds, position);
  drawSpectrogram(ui.canvasB, state.images.b, seconds, position);
  ui.time.textContent = `${formatTime(position ?? 0)} / ${formatTime(seconds)}`;
  ui.time.dataset.position = position ?? 0;
}

function showSelection() {
  const a = player.selected === 'a';
  ui.pickA.setAttribute('aria-pressed', String(a));
  ui.pickB.setAttribute('aria-pressed', String(!a));
  ui.figureA.classList.toggle('playing', a);
  ui.figureB.classList.toggle('playing', !a);
}

function showPlaying() {
  ui.play.textContent = player.playing ? 'Pause' : 'Play';
}

// Animates the play heads while playing.
function tick() {
  draw();
  if (player.playing)
    requestAnimationFrame(tick);
  else
    showPlaying();
}

function setInput({name, samples, channels, sourceRate, clipped}) {
  const id = nextInputId++;
  state.input = {id, name, sampleCount: samples.length, sourceRate};
  state.images = {a: null, b: null};
  player.load(samples.length / 16000);
  showSelection();
  showPlaying();
  // Playing waits for the worker's copy of the samples to play.
  ui.play.disabled = true;
  ui.pickA.disabled = true;
  ui.pickB.disabled = true;
  for (const link of [ui.downloadWbm, ui.downloadWav]) {
    link.setAttribute('aria-disabled', 'true');
    link.removeAttribute('href');
  }
  // The figures of the last input go until this one is coded.
  state.shown = null;
  for (const key of Object.keys(ui.results.dataset)) delete ui.results.dataset[key];
  for (const figure of [ui.snr, ui.segmentalSnr, ui.size, ui.lost, ui.encodeSpeed, ui.decodeSpeed]) {
    figure.textContent = '–';
  }
  ui.captionB.textContent = 'Decoded';
  const from = sourceRate ? `${sourceRate} Hz` : 'the file’s rate';
  const layout = channels === 1 ? 'mono' : `${channels} channels`;
  ui.inputInfo.textContent =
      `${name}: ${(samples.length / 16000).toFixed(2)} s, ${layout} at ${from}, coded as 16 kHz mono` +
      (clipped ? ` (${clipped} samples clipped while mixing)` : '');
  draw();
  worker.postMessage({type: 'load', id, samples}, [samples.buffer]);
  requestCoding();
}

async function openFile(file) {
  if (!file || state.unavailable) return;
  showMessage('');
  try {
    setInput({name: file.name, ...(await readAudioFile(file))});
  } catch (error) {
    showMessage(error instanceof InputError ? error.message : `Something went wrong: ${error?.message ?? error}`);
  }
}

worker.onmessage = ({data}) => {
  switch (data.type) {
    case 'ready':
      state.ready = true;
      ui.buildInfo.textContent =
          `wbmlt ${data.version}, ${data.build === 'simd' ? 'WebAssembly with SIMD' : 'WebAssembly'}.`;
      requestCoding();
      break;
    case 'unavailable':
      state.unavailable = true;
      ui.file.disabled = true;
      ui.record.disabled = true;
      showMessage(
          `The codec could not be loaded (${data.message}). Whoever serves this page has to build it first ` +
          '(web/build.sh) and serve the files it makes beside the page.');
      break;
    case 'loaded':
      if (data.id !== state.input?.id) return;
      player.setOriginal(data.playable);
      ui.play.disabled = false;
      ui.pickA.disabled = false;
      makeImage(data.image).then((image) => {
        state.images.a = image;
        draw();
      });
      break;
    case 'progress':
      ui.progress.value = (data.stage === 'encoding' ? 0 : 0.5) + data.fraction / 2;
      break;
    case 'coded':
    case 'error': {
      const current = data.id === state.input?.id;
      setBusy(false);
      if (data.type === 'error') {
        showMessage(`Coding failed: ${data.message}`);
      } else if (current) {
        showResult(data);
      }
      const {bitRate, lossPercent} = settings();
      if (state.queued || !current || data.bitRate !== bitRate || data.lossPercent !== lossPercent) {
        state.queued = false;
        if (state.input && data.type === 'coded') requestCoding();
      }
      break;
    }
  }
};
worker.onerror = (event) => {
  setBusy(false);
  showMessage(`The coding worker could not start (${event.message || 'see the browser console'}).`);
};

ui.file.addEventListener('change', () => {
  openFile(ui.file.files[0]);
  ui.file.value = '';
});
ui.drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  ui.drop.classList.add('over');
});
ui.drop.addEventListener('dragleave', () => ui.drop.classList.remove('over'));
ui.drop.addEventListener('drop', (event) => {
  event.preventDefault();
  ui.drop.classList.remove('over');
  openFile(event.dataTransfer.files[0]);
});
// A file dropped anywhere else would make the browser open it instead.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());

let recorder = null;
let recordTimer = 0;
ui.record.addEventListener('click', async () => {
  if (recorder) {
    const current = recorder;
    recorder = null;
    clearInterval(recordTimer);
    ui.record.classList.remove('recording');
    ui.record.textContent = 'Record';
    await openFile(await current.stop());
    return;
  }
  showMessage('');
  const starting = new Recorder();
  try {
    await starting.start();
  } catch (error) {
    showMessage(error instanceof InputError ? error.message : `Recording failed: ${error?.message ?? error}`);
    return;
  }
  recorder = starting;
  player.pause();
  ui.record.classList.add('recording');
  ui.record.textContent = 'Stop 0:00';
  recordTimer = setInterval(() => {
    const seconds = recorder?.seconds ?? 0;
    ui.record.textContent = `Stop ${formatTime(seconds).replace(/\.\d$/, '')}`;
    if (seconds >= 10 * 60) ui.record.click();
  }, 250);
});

for (const control of [ui.bitRate, ui.loss]) {
  control.addEventListener('input', () => {
    showSettings();
    requestCoding();
  });
}

ui.play.addEventListener('click', async () => {
  if (player.playing)
    player.pause();
  else
    await player.play();
  showPlaying();
  tick();
});
ui.pickA.addEventListener('click', () => {
  player.select('a');
  showSelection();
});
ui.pickB.addEventListener('click', () => {
  player.select('b');
  showSelection();
});
player.onended = () => {
  showPlaying();
  draw();
};

// A click on a spectrogram plays that version from the place clicked.
for (const [canvas, which] of [[ui.canvasA, 'a'], [ui.canvasB, 'b'], ]) {
  canvas.addEventListener('click', async (event) => {
    if (!state.input || (which === 'b' && !player.hasDecoded())) return;
    const box = canvas.getBoundingClientRect();
    const left = 34;
    const fraction = (event.clientX - box.left - left) / Math.max(1, box.width - left);
    player.select(which);
    showSelection();
    player.seek(Math.max(0, fraction) * player.duration);
    if (!player.playing) await player.play();
    showPlaying();
    tick();
  });
}

document.addEventListener('keydown', (event) => {
  if (event.target instanceof HTMLInputElement || event.ctrlKey || event.metaKey || event.altKey) return;
  const key = event.key.toLowerCase();
  if (key === 'a' || key === 'b') {
    (key === 'a' ? ui.pickA : ui.pickB).click();
  } else if (key === ' ' && !(event.target instanceof HTMLButtonElement) && !ui.play.disabled) {
    event.preventDefault();
    ui.play.click();
  }
});

new ResizeObserver(() => draw()).observe(ui.canvasA);
showSettings();
draw();
