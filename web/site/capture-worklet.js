// Records what reaches it: the mean of its input channels, posted to the
// page in blocks of 4096 samples ('flush' posts the rest).
class Capture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(4096);
    this.filled = 0;
    this.port.onmessage = ({data}) => {
      if (data === 'flush') {
        this.port.postMessage(this.block.slice(0, this.filled));
        this.filled = 0;
      }
    };
  }

  process(inputs) {
    const channels = inputs[0];
    if (channels.length === 0) return true;
    const n = channels[0].length;
    for (let i = 0; i < n; ++i) {
      let sum = 0;
      for (const channel of channels) sum += channel[i];
      this.block[this.filled++] = sum / channels.length;
      if (this.filled === this.block.length) {
        this.port.postMessage(this.block);
        this.block = new Float32Array(4096);
        this.filled = 0;
      }
    }
    return true;
  }
}

registerProcessor('capture', Capture);
