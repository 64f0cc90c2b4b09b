// Audio-thread half of the recorder: mixes the microphone to mono and hands the samples on in
// chunks of `chunkFrames` frames (a render quantum is only 128), transferred, not copied, straight
// to the encoder Worker through the MessagePort the page sends first.
class OrvaneRecorderProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const opts = (options && options.processorOptions) || {};
    this.size = opts.chunkFrames > 0 ? opts.chunkFrames : 4096;
    this.buffer = new Float32Array(this.size);
    this.fill = 0;
    this.out = null;       // the encoder's port
    this.waiting = [];     // chunks made before the port arrived
    this.stopped = false;
    this.port.onmessage = (event) => {
      const msg = event.data;
      if (msg.type === 'port') {
        this.out = msg.port;
        for (const m of this.waiting) this.post(m);
        this.waiting = [];
      } else if (msg.type === 'stop' && !this.stopped) {
        this.stopped = true;
        this.flush();
        this.post({ type: 'end' });
      }
    };
  }

  post(msg) {
    if (!this.out) { this.waiting.push(msg); return; }
    if (msg.samples) this.out.postMessage(msg, [msg.samples.buffer]);
    else this.out.postMessage(msg);
  }

  flush() {
    if (this.fill === 0) return;
    const samples = this.fill === this.size ? this.buffer : this.buffer.slice(0, this.fill);
    this.buffer = new Float32Array(this.size);
    this.fill = 0;
    this.post({ type: 'audio', samples });
  }

  process(inputs) {
    if (this.stopped) return false;
    const channels = inputs[0];
    if (!channels || channels.length === 0) return true;  // the source is not delivering yet
    const frames = channels[0].length;
    const scale = 1 / channels.length;
    for (let i = 0; i < frames; i++) {
      let sum = 0;
      for (let c = 0; c < channels.length; c++) sum += channels[c][i];
      this.buffer[this.fill++] = sum * scale;
      if (this.fill === this.size) this.flush();
    }
    return true;
  }
}

registerProcessor('orvane-recorder', OrvaneRecorderProcessor);
