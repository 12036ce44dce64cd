// Plays the original and the decoded audio together, one of them muted, so
// that switching between them is instant and keeps the position: both run
// from the same start time and only their gains change.
const kRate = 16000;
const kFade = 0.004;  // seconds: short enough to sound instant, long enough not to click

// Samples are floats at full scale +-1.
function audioBuffer(samples) {
  const buffer = new AudioBuffer({length: Math.max(1, samples.length), sampleRate: kRate, numberOfChannels: 1});
  buffer.copyToChannel(samples, 0);
  return buffer;
}

export class Player {
  #context = null;
  #buffers = {a: null, b: null};
  #sources = {a: null, b: null};
  #gains = {a: null, b: null};
  #startedAt = 0;  // context time of position 0 while playing
  #offset = 0;     // position while paused
  #playing = false;
  selected = 'a';
  duration = 0;
  onended = null;

  get playing() {
    return this.#playing;
  }

  get position() {
    if (!this.#playing) return this.#offset;
    return Math.min(this.duration, this.#context.currentTime - this.#startedAt);
  }

  hasDecoded() {
    return this.#buffers.b !== null;
  }

  // A new input of `seconds`: stops playing and goes back to the start; its
  // samples follow with setOriginal().
  load(seconds) {
    this.pause();
    this.#offset = 0;
    this.#buffers = {a: null, b: null};
    this.duration = seconds;
    this.select('a');
  }

  // The input's samples, as floats.
  setOriginal(samples) {
    this.#buffers.a = audioBuffer(samples);
  }

  // A new decoded version of the same input, as floats: playback goes on
  // where it is.
  setDecoded(samples) {
    this.#buffers.b = audioBuffer(samples);
    if (this.#playing) this.#startSource('b', this.#context.currentTime);
  }

  select(which) {
    if (which === 'b' && !this.#buffers.b) return;
    this.selected = which;
    if (!this.#context) return;
    const now = this.#context.currentTime;
    for (const key of ['a', 'b']) {
      const gain = this.#gains[key]?.gain;
      if (!gain) continue;
      gain.cancelScheduledValues(now);
      gain.setTargetAtTime(key === which ? 1 : 0, now, kFade / 3);
    }
  }

  async play() {
    if (!this.#buffers.a || this.#playing) return;
    if (!this.#context) {
      this.#context = new AudioContext();
      for (const key of ['a', 'b']) {
        this.#gains[key] = this.#context.createGain();
        this.#gains[key].connect(this.#context.destination);
      }
    }
    await this.#context.resume();
    if (this.#offset >= this.duration) this.#offset = 0;
    const when = this.#context.currentTime + 0.03;
    this.#startedAt = when - this.#offset;
    this.#playing = true;
    for (const key of ['a', 'b']) {
      this.#gains[key].gain.cancelScheduledValues(0);
      this.#gains[key].gain.value = key === this.selected ? 1 : 0;
      this.#startSource(key, when);
    }
  }

  pause() {
    if (!this.#playing) return;
    this.#offset = this.position;
    this.#playing = false;
    for (const key of ['a', 'b']) this.#stopSource(key);
  }

  seek(seconds) {
    const wasPlaying = this.#playing;
    this.pause();
    this.#offset = Math.max(0, Math.min(this.duration, seconds));
    if (wasPlaying) this.play();
  }

  #startSource(key, when) {
    this.#stopSource(key);
    const buffer = this.#buffers[key];
    if (!buffer) return;
    const source = this.#context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.#gains[key]);
    const offset = Math.max(0, when - this.#startedAt);
    if (offset >= buffer.duration) return;
    source.start(when, offset);
    if (key === 'a') {
      source.onended = () => {
        if (this.#sources.a !== source) return;
        this.#playing = false;
        this.#offset = 0;
        this.#stopSource('b');
        this.onended?.();
      };
    }
    this.#sources[key] = source;
  }

  #stopSource(key) {
    const source = this.#sources[key];
    if (!source) return;
    this.#sources[key] = null;
    source.onended = null;
    try {
      source.stop();
    } catch {
      // never started
    }
    source.disconnect();
  }
}
