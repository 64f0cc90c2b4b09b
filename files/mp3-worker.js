// Encoder half of the recorder (a dedicated Worker): encodes the chunks as they arrive with
// lamejs, so that only MP3 bytes are kept, and on "end" returns the finished recording:
//   { type: 'done', blob: Blob('audio/mpeg'), payload, frames, sampleRate }
// payload is what the server expects in "mp3file": base64 of "data:audio/mp3;base64," + base64(mp3).
// While it records it also hands out what it encoded every `pieceFrames` frames, so that the page
// can keep the take as it grows: { type: 'piece', bytes, frames } (frames so far).
'use strict';
importScripts('lamejs/lamejs.iife.js');

let encoder = null;
let sampleRate = 0;
let parts = [];
let frames = 0;
let finished = false;
let pieceFrames = 0;     // 0: no pieces
let pieceFrom = 0;       // the first part not yet handed out as a piece
let pieceAt = 0;         // frames at the last piece

function fail(err) {
  finished = true;
  postMessage({ type: 'error', message: String((err && err.message) || err) });
}

function encode(samples) {
  const pcm = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const s = samples[i] > 1 ? 1 : (samples[i] < -1 ? -1 : samples[i]);
    pcm[i] = s < 0 ? s * 0x8000 : s * 0x7fff;
  }
  frames += samples.length;
  const mp3 = encoder.encodeBuffer(pcm);
  if (mp3.length) parts.push(new Uint8Array(mp3));  // copies: lamejs reuses its output buffer
  if (pieceFrames > 0 && frames - pieceAt >= pieceFrames && parts.length > pieceFrom) {
    postMessage({ type: 'piece', bytes: join(parts.slice(pieceFrom)), frames });
    pieceFrom = parts.length;
    pieceAt = frames;
  }
}

function join(list) {
  let size = 0;
  for (const p of list) size += p.length;
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const p of list) { bytes.set(p, at); at += p.length; }
  return bytes;
}

function base64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function finish() {
  finished = true;
  const tail = encoder.flush();
  if (tail.length) parts.push(new Uint8Array(tail));
  const bytes = join(parts);
  parts = [];
  const payload = btoa('data:audio/mp3;base64,' + base64(bytes));
  postMessage({ type: 'done', blob: new Blob([bytes], { type: 'audio/mpeg' }), payload, frames, sampleRate });
}

function handle(msg) {
  if (finished || !encoder) return;
  try {
    if (msg.type === 'audio') encode(msg.samples);
    else if (msg.type === 'end') finish();
  } catch (err) {
    fail(err);
  }
}

onmessage = (event) => {
  const msg = event.data;
  if (msg.type === 'init') {
    try {
      sampleRate = msg.sampleRate;
      pieceFrames = msg.pieceFrames > 0 ? msg.pieceFrames : 0;
      encoder = new lamejs.Mp3Encoder(1, msg.sampleRate, msg.kbps);
    } catch (err) {
      fail(err);
      return;
    }
    msg.port.onmessage = (e) => handle(e.data);
  } else {
    handle(msg);  // the page's own "end", when the audio thread could not deliver one
  }
};
