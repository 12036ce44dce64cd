// The page's two sources of audio: a file the browser decodes, and the
// microphone. Both give 16 kHz mono 16-bit samples.
import {floatWavFile, mixToMono, parseWav, toInt16} from './audio.js';

export const kMaxSeconds = 20 * 60;

// An error whose message is meant for the page's user.
export class InputError extends Error {}

// Decodes with the browser's decoders (any format it knows) to 16 kHz.
async function browserDecode(bytes) {
  // An offline context at 16 kHz decodes straight to the codec's rate, with
  // the browser's own resampler.
  const context = new OfflineAudioContext(1, 1, 16000);
  return context.decodeAudioData(bytes.slice().buffer);
}

// Reads an audio file as 16 kHz mono 16-bit samples: { samples, channels,
// sourceRate (0 when the file does not say), clipped }. WAV files are read
// here, as the wbmlt tool reads them, so that a 16 kHz file reaches the codec
// unchanged; other rates are resampled, and other formats decoded, by the
// browser.
export async function readAudioFile(file) {
  const name = file.name || 'the file';
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new InputError(`“${name}” could not be opened.`);
  }
  if (bytes.length === 0) throw new InputError(`“${name}” is empty.`);
  let wav;
  try {
    wav = parseWav(bytes);
  } catch (error) {
    throw new InputError(`“${name}” is a damaged WAV file (${error.message}).`);
  }
  const tooLong = (seconds) => {
    if (seconds > kMaxSeconds) {
      throw new InputError(
          `“${name}” is ${Math.round(seconds / 60)} minutes long; this page codes up to ${kMaxSeconds / 60} minutes.`,
      );
    }
  };
  let mono;
  let channels;
  let sourceRate = 0;
  try {
    if (wav) {
      tooLong(wav.mono.length / wav.sampleRate);
      ({channels, sampleRate: sourceRate, mono} = wav);
      if (sourceRate !== 16000 && mono.length > 0) {
        mono = (await browserDecode(floatWavFile(mono, sourceRate))).getChannelData(0);
      }
    } else {
      const buffer = await browserDecode(bytes);
      tooLong(buffer.duration);
      channels = buffer.numberOfChannels;
      mono = mixToMono(Array.from({length: channels}, (_, c) => buffer.getChannelData(c)));
    }
  } catch (error) {
    if (error instanceof InputError) throw error;
    throw new InputError(
        `“${name}” could not be read as audio: this browser cannot decode it. Try a WAV, FLAC, MP3 or Ogg file.`,
    );
  }
  if (mono.length === 0) throw new InputError(`“${name}” holds no audio.`);
  return {...toInt16(mono), channels, sourceRate};
}

// What went wrong with the microphone, in words for the page.
function microphoneMessage(error) {
  switch (error?.name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return 'Microphone access was refused. Allow it for this page in the browser’s site settings, then try again.';
    case 'NotFoundError':
    case 'OverconstrainedError':
      return 'No microphone was found. Connect one, or choose an audio file instead.';
    case 'NotReadableError':
    case 'AbortError':
      return 'The microphone is in use by another program or could not be started.';
    default:
      return `The microphone could not be started (${error?.message ?? error}).`;
  }
}

// Records from the microphone until stop(); the recording comes back as a
// float WAV file at the capture rate, which readAudioFile resamples like any file.
export class Recorder {
  #stream = null;
  #context = null;
  #node = null;
  #blocks = [];

  static available() {
    return Boolean(globalThis.isSecureContext && navigator.mediaDevices?.getUserMedia && globalThis.AudioWorkletNode);
  }

  async start() {
    if (!Recorder.available()) {
      throw new InputError(
          globalThis.isSecureContext === false ?
              'This browser allows the microphone only on secure pages: open the page over https or from localhost.' :
              'This browser gives the page no microphone access. Choose an audio file instead.',
      );
    }
    try {
      this.#stream = await navigator.mediaDevices.getUserMedia({
        audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1},
      });
    } catch (error) {
      throw new InputError(microphoneMessage(error));
    }
    try {
      this.#context = new AudioContext();
      await this.#context.audioWorklet.addModule(new URL('capture-worklet.js', import.meta.url));
      const source = this.#context.createMediaStreamSource(this.#stream);
      this.#node = new AudioWorkletNode(this.#context, 'capture', {numberOfOutputs: 1});
      this.#blocks = [];
      this.#node.port.onmessage = ({data}) => this.#blocks.push(data);
      // A silent path to the output keeps the node running in every browser.
      const mute = this.#context.createGain();
      mute.gain.value = 0;
      source.connect(this.#node).connect(mute).connect(this.#context.destination);
      await this.#context.resume();
    } catch (error) {
      this.#release();
      throw new InputError(`Recording could not be started (${error?.message ?? error}).`);
    }
  }

  get seconds() {
    if (!this.#context) return 0;
    return this.#blocks.reduce((n, b) => n + b.length, 0) / this.#context.sampleRate;
  }

  // Ends the recording; returns it as a File holding a 16-bit WAV.
  async stop() {
    const rate = this.#context.sampleRate;
    await new Promise((resolve) => {
      const done = this.#node.port.onmessage;
      this.#node.port.onmessage = (event) => {
        done(event);
        resolve();
      };
      this.#node.port.postMessage('flush');
    });
    this.#release();
    const mono = new Float32Array(this.#blocks.reduce((n, b) => n + b.length, 0));
    let at = 0;
    for (const block of this.#blocks) {
      mono.set(block, at);
      at += block.length;
    }
    this.#blocks = [];
    if (mono.length === 0) throw new InputError('Nothing was recorded.');
    return new File([floatWavFile(mono, rate)], 'recording.wav', {type: 'audio/wav'});
  }

  #release() {
    this.#stream?.getTracks().forEach((track) => track.stop());
    this.#context?.close();
    this.#stream = null;
    this.#context = null;
    this.#node = null;
  }
}
