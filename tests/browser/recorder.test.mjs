// The browser recorder scripts (files/), the pictures and the vendor files, in Debian's Chromium
// with a fake microphone playing a 440 Hz tone. The pages are small stand-ins for the server's
// pages (fixtures/recorder/), served with the built start folder by a local HTTP server.
// Run: ORVANE_BUILD_DIR=<build folder> node --test tests/browser/recorder.test.mjs
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeSineMp3, makeToneWav } from './lib/audio.mjs';
import { launchChromium } from './lib/chromium.mjs';
import { keptTakes, recovered, WATCH_RECOVER } from './lib/kept.mjs';
import { until } from './lib/wait.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, 'fixtures', 'recorder');
const buildDir = process.env.ORVANE_BUILD_DIR;
assert.ok(buildDir, 'set ORVANE_BUILD_DIR to the build folder');
const startDir = path.join(buildDir, 'bin');
assert.ok(existsSync(path.join(startDir, 'files', 'index.js')),
  `${startDir}/files/index.js is missing: build the target orvane_browser_files first`);

const TONE_HZ = 440;
const TAKE_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;  // a random UUID
const MIME = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.mp3': 'audio/mpeg',
  '.png': 'image/png', '.gif': 'image/gif', '.woff': 'font/woff', '.woff2': 'font/woff2', '.ttf': 'font/ttf',
  '.svg': 'image/svg+xml', '.eot': 'application/vnd.ms-fontobject', '.map': 'application/json',
};

let work, server, origin, browser;
const missing = [];  // requests the pages made for files that are not there

function serve(req, res) {
  const url = new URL(req.url, 'http://x');
  const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '');
  const top = rel.split('/')[0];
  const root = ['files', 'assets', 'images'].includes(top) ? startDir : top === 'media' ? work : fixtures;
  const file = path.join(root, rel);
  if (!file.startsWith(root + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
    if (!rel.endsWith('favicon.ico')) missing.push(rel);
    res.writeHead(404).end();
    return;
  }
  const body = readFileSync(file);
  const type = MIME[path.extname(file)] || 'application/octet-stream';
  const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
  if (range) {  // media elements seek with ranges
    const from = Number(range[1]);
    const to = range[2] ? Number(range[2]) : body.length - 1;
    res.writeHead(206, { 'Content-Type': type, 'Content-Range': `bytes ${from}-${to}/${body.length}`,
      'Accept-Ranges': 'bytes', 'Content-Length': to - from + 1 });
    res.end(body.subarray(from, to + 1));
    return;
  }
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length, 'Accept-Ranges': 'bytes' });
  res.end(body);
}

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'orvane-recorder-'));
  mkdirSync(path.join(work, 'media'));
  // One fake microphone file per browser: a long tone, so every take in this file hears it.
  makeToneWav(path.join(work, 'tone.wav'), 90, TONE_HZ);
  makeSineMp3(path.join(work, 'media', 'sound.mp3'), 8);
  server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;  // loopback counts as a secure context
  browser = await launchChromium({ fakeAudio: path.join(work, 'tone.wav') });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A page with its script errors collected; `setup` (a function or {content}) runs in every frame
// before the page's scripts. recovered(page) tells when its recorder has looked at the takes kept.
async function open(pagePath, setup) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.addInitScript(WATCH_RECOVER);
  if (setup) await page.addInitScript(setup);
  await page.goto(`${origin}/${pagePath}`);
  return { page, errors };
}

// The "mp3file" payload -> MP3 bytes, checking both layers strictly.
function decodePayload(payload) {
  assert.match(payload, /^[A-Za-z0-9+/]+=*$/, 'outer text is plain base64');
  const inner = Buffer.from(payload, 'base64').toString('latin1');
  const prefix = 'data:audio/mp3;base64,';
  assert.ok(inner.startsWith(prefix), `inner text starts with ${prefix}`);
  const body = inner.slice(prefix.length);
  assert.match(body, /^[A-Za-z0-9+/]+=*$/, 'inner text is plain base64');
  return Buffer.from(body, 'base64');
}

// Writes the MP3, has ffprobe read it, and measures the decoded sound (level, pitch).
function examineMp3(bytes, name) {
  const file = path.join(work, name);
  writeFileSync(file, bytes);
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries',
    'format=format_name,duration:stream=codec_name,channels', '-of', 'json', file]).toString());
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 's16le', '-ac', '1', '-ar', '16000', '-'],
    { maxBuffer: 64 << 20 });
  const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length >> 1);
  // Level and pitch (zero crossings) per 100 ms; the browser's noise suppression fades a steady
  // tone, so the pitch is the median over the windows that still carry it.
  const windows = [];
  for (let at = 0; at + 1600 <= samples.length; at += 1600) {
    let sum = 0, crossings = 0;
    for (let i = at; i < at + 1600; i++) {
      sum += samples[i] * samples[i];
      if (i > at && (samples[i - 1] < 0) !== (samples[i] < 0)) crossings++;
    }
    windows.push({ rms: Math.sqrt(sum / 1600) / 32768, hz: crossings * 5 });
  }
  const heard = windows.filter((w) => w.rms > 0.03).map((w) => w.hz).sort((a, b) => a - b);
  const best = { rms: Math.max(0, ...windows.map((w) => w.rms)), hz: heard[heard.length >> 1] || 0,
    heardSeconds: heard.length / 10 };
  return { format: probe.format.format_name, duration: Number(probe.format.duration),
    codec: probe.streams[0].codec_name, channels: probe.streams[0].channels, ...best };
}

function assertTone(result, seconds, label) {
  assert.equal(result.format, 'mp3', `${label}: ffprobe reads MP3`);
  assert.equal(result.codec, 'mp3');
  assert.ok(Math.abs(result.duration - seconds) < 1,
    `${label}: duration ${result.duration} s is within 1 s of the ${seconds.toFixed(2)} s recorded`);
  assert.ok(result.rms > 0.1 && result.heardSeconds >= 1,
    `${label}: the microphone's tone is in the recording (peak rms ${result.rms}, ${result.heardSeconds} s heard)`);
  assert.ok(Math.abs(result.hz - TONE_HZ) < 15, `${label}: the tone keeps its pitch (${result.hz} Hz)`);
}

// Counts the microphone tracks the page opened that are still live.
const TRACK_WATCH = () => {
  const md = navigator.mediaDevices;
  if (!md) return;
  const original = md.getUserMedia.bind(md);
  window.openedTracks = [];
  md.getUserMedia = async (c) => {
    const stream = await original(c);
    window.openedTracks.push(...stream.getTracks());
    return stream;
  };
};
const liveTracks = (frame) => frame.evaluate(() => window.openedTracks.filter((t) => t.readyState === 'live').length);

describe('desktop page', () => {
  test('startRecording/stopRecording send one MP3 of the recorded length as "audio" on "Audio"', async () => {
    const { page, errors } = await open('desktop.html', TRACK_WATCH);
    await page.evaluate(() => startRecording());
    const began = Date.now();
    assert.equal(await page.evaluate(() => OrvaneRecorder.recording), true);
    assert.equal(await liveTracks(page), 1, 'the microphone is open while recording');
    await page.waitForTimeout(3000);  // the take's length
    const seconds = (Date.now() - began) / 1000;
    await page.evaluate(() => stopRecording());
    assert.equal(await liveTracks(page), 0, 'the microphone is released after the take');

    const sent = await until('the "audio" event', () => page.evaluate(() => window.sent.length && window.sent));
    assert.equal(sent.length, 1);
    assert.equal(sent[0].component, 'Audio');
    assert.equal(sent[0].event, 'audio');
    assert.deepEqual(Object.keys(sent[0].params), ['mp3file', 'takeid']);
    assert.match(sent[0].params.takeid, TAKE_ID);
    assertTone(examineMp3(decodePayload(sent[0].params.mp3file), 'desktop.mp3'), seconds, 'desktop take');
    assert.equal(await page.evaluate(() => OrvaneRecorder.pending.length), 0, 'acknowledged takes are let go');

    // A second take in the same page works as well, and a stray stop does nothing.
    await page.evaluate(() => startRecording());
    await page.waitForTimeout(1000);  // the take's length
    await page.evaluate(() => stopRecording());
    // Resolves once the stray stop has found nothing to stop: a take of its own would be pending.
    await page.evaluate(() => stopRecording());
    await until('the second take', () => page.evaluate(() => window.sent.length === 2));
    await until('every take delivered', () => page.evaluate(() => OrvaneRecorder.pending.length === 0));
    assert.equal(await page.locator('.orvane-recorder-message', { hasText: 'Nothing was recorded' }).count(), 1,
      'the stray stop says so');
    assert.equal(await page.evaluate(() => window.sent.length), 2, 'a stop without a recording sends nothing');
    assert.ok(decodePayload((await page.evaluate(() => window.sent[1].params.mp3file))).length > 1000);
    assert.notEqual(await page.evaluate(() => window.sent[1].params.takeid), sent[0].params.takeid, 'each take its own id');

    // The mobile frame's script stays out of the desktop page: a click on a button it took would
    // show "Starting..." at once.
    assert.equal(await page.evaluate(() => OrvaneRecorder.page), 'desktop');
    await page.click('#decoy');
    assert.equal(await page.locator('#decoy').innerText(), 'Not the recorder');
    assert.equal(await page.evaluate(() => OrvaneRecorder.recording), false);
    assert.equal(await page.evaluate(() => window.sent.length), 2);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a stop that arrives while the start is still opening the microphone still ends the take', async () => {
    const { page, errors } = await open('desktop.html', TRACK_WATCH);
    await page.evaluate(() => { startRecording(); stopRecording(); });
    await until('the take', () => page.evaluate(() => window.sent.length === 1));
    assert.equal(await liveTracks(page), 0);
    assert.equal(await page.evaluate(() => OrvaneRecorder.recording), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a microphone that ends by itself before the server says stop: the take waits for stopRecording()', async () => {
    const { page, errors } = await open('desktop.html', TRACK_WATCH);
    await page.evaluate(() => startRecording());
    await page.waitForTimeout(1000);  // the take's length
    await page.evaluate(() => window.openedTracks.forEach((t) => t.dispatchEvent(new Event('ended'))));
    assert.equal(await liveTracks(page), 0, 'nothing is captured any more');
    // Finished and kept whole in the browser: a take that went out by itself would have gone by now.
    await until('the take finished', async () => (await keptTakes(page)).some((t) => !t.partial));
    assert.deepEqual(await page.evaluate(() => window.sent), [], 'the server has not asked for it yet');
    await page.evaluate(() => stopRecording());
    const sent = await until('the take', () => page.evaluate(() => window.sent.length === 1 && window.sent));
    const duration = examineMp3(decodePayload(sent[0].params.mp3file), 'desktop-ended.mp3').duration;
    assert.ok(duration > 0.5 && duration < 1.7, `the second before the end is kept (${duration} s)`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a take the server has not acknowledged is retried with the same payload and kept until then', async () => {
    const { page, errors } = await open('desktop.html');
    await page.evaluate(() => {
      OrvaneRecorder.config.retryBaseMs = 100;
      window.plan = ['reject', 'reject', 'resolve'];
    });
    await page.evaluate(() => startRecording());
    await page.waitForTimeout(1000);  // the take's length
    await page.evaluate(() => stopRecording());
    await until('the first refusal', () => page.evaluate(() => window.sent.length >= 1));
    assert.equal(await page.evaluate(() => OrvaneRecorder.pending.length), 1, 'kept after a refusal');
    await until('three attempts', () => page.evaluate(() => window.sent.length === 3));
    await until('the acknowledgement', () => page.evaluate(() => OrvaneRecorder.pending.length === 0));
    const payloads = await page.evaluate(() => window.sent.map((s) => s.params.mp3file));
    assert.equal(new Set(payloads).size, 1, 'every attempt carries the same recording');
    const ids = await page.evaluate(() => window.sent.map((s) => s.params.takeid));
    assert.equal(new Set(ids).size, 1, 'and the same take id');
    assert.equal(await page.locator('.orvane-recorder-message').count(), 0, 'no message when it got through');

    // When every attempt fails the user is told, the take stays, and "Send again" delivers it.
    await page.evaluate(() => {
      OrvaneRecorder.config.maxAttempts = 2;
      window.plan = ['reject', 'reject'];
    });
    await page.evaluate(() => startRecording());
    await page.waitForTimeout(800);  // the take's length
    await page.evaluate(() => stopRecording());
    const message = page.locator('.orvane-recorder-message', { hasText: 'could not be sent to the server' });
    await message.waitFor({ timeout: 10000 });
    assert.equal(await page.evaluate(() => window.sent.length), 5, 'two attempts, no more');
    assert.equal(await page.evaluate(() => OrvaneRecorder.pending.length), 1);
    await message.getByRole('button', { name: 'Send again' }).click();
    await until('the delivery', () => page.evaluate(() => OrvaneRecorder.pending.length === 0));
    const last = await page.evaluate(() => window.sent.slice(3).map((s) => s.params.mp3file));
    assert.equal(new Set(last).size, 1);
    assert.notEqual(last[0], payloads[0], 'a new take, not the first one again');
    const lastIds = await page.evaluate(() => window.sent.slice(3).map((s) => s.params.takeid));
    assert.equal(new Set(lastIds).size, 1, '"Send again" carries the id of the first attempt');
    assert.notEqual(lastIds[0], ids[0]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // A dropped "audio" on Stop (disabled once a take is stored) goes on the form at once; an error,
  // or a form that drops it too, is the user's to decide.
  const refusedReplies = [
    { plan: ['error'], sentTo: ['Audio'], told: true },
    { plan: ['dropped', 'dropped'], sentTo: ['Audio', 'MainForm'], told: true },
    { plan: ['dropped'], sentTo: ['Audio', 'MainForm'], told: false },
  ];
  for (const { plan, sentTo, told } of refusedReplies) {
    test(`a reply that says the server did not keep the take is no success (${plan.join(', ')})`, async () => {
      const { page, errors } = await open('desktop.html');
      await page.evaluate((p) => { window.plan = p; }, plan);
      await page.evaluate(() => startRecording());
      await page.waitForTimeout(600);  // the take's length
      await page.evaluate(() => stopRecording());
      const message = page.locator('.orvane-recorder-message', { hasText: 'could not be sent to the server' });
      if (told) await message.waitFor({ timeout: 10000 });
      else await until('the delivery', () => page.evaluate(() => OrvaneRecorder.pending.length === 0));
      const sent = await page.evaluate(() => window.sent);
      assert.deepEqual(sent.map((e) => e.component), sentTo, 'the same answer is not asked for again');
      assert.equal(new Set(sent.map((e) => JSON.stringify(e.params))).size, 1, 'the same take each time');
      assert.equal(await page.evaluate(() => OrvaneRecorder.pending.length), told ? 1 : 0);
      if (told) {
        await message.getByRole('button', { name: 'Send again' }).click();
        await until('the delivery', () => page.evaluate(() => OrvaneRecorder.pending.length === 0));
        assert.equal(await page.evaluate(() => window.sent.length), sentTo.length + 1);
      }
      assert.equal(await message.count(), 0);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('a page closed while it records leaves what it recorded; another page sends it only once the first is gone', async () => {
    const first = await open('desktop.html');
    await first.page.evaluate(() => startRecording());
    const began = Date.now();
    await first.page.waitForTimeout(3000);  // recording: pieces of the take are kept meanwhile
    // A second page while the first still records: the take is not its to send.
    const other = await open('desktop.html');
    assert.equal(await recovered(other.page), 0);
    assert.deepEqual(await other.page.evaluate(() => window.sent), []);
    await other.page.close();
    await first.page.waitForTimeout(500);  // a little more recorded
    const recorded = (Date.now() - began) / 1000;
    await first.page.close();  // no stop, no unload handler: as a crash would leave it

    const next = await open('desktop.html');
    await next.page.locator('.orvane-recorder-message', { hasText: 'made earlier was sent to the server' })
      .waitFor({ timeout: 10000 });
    const sent = await next.page.evaluate(() => window.sent);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].component, 'MainForm');
    assert.match(sent[0].params.takeid, TAKE_ID);
    const kept = examineMp3(decodePayload(sent[0].params.mp3file), 'closed.mp3');
    assert.ok(kept.duration >= recorded - 2.5 && kept.duration <= recorded + 0.5,
      `${kept.duration} s kept of ${recorded} s recorded`);
    assert.ok(kept.rms > 0.1, 'the tone is in it');
    assert.deepEqual(next.errors, []);
    await next.page.close();

    const last = await open('desktop.html');
    assert.equal(await recovered(last.page), 0);
    assert.deepEqual(await last.page.evaluate(() => window.sent), [], 'sent once, then let go');
    await last.page.close();
  });

  test('a take its page could not send stays in the browser; the next desktop page sends it on the form, a phone page leaves it', async () => {
    const first = await open('desktop.html');
    await first.page.evaluate(() => {
      OrvaneRecorder.config.maxAttempts = 1;
      window.plan = ['reject'];
    });
    await first.page.evaluate(() => startRecording());
    await first.page.waitForTimeout(800);  // the take's length
    await first.page.evaluate(() => stopRecording());
    await first.page.locator('.orvane-recorder-message', { hasText: 'could not be sent' }).waitFor({ timeout: 10000 });
    const lost = await first.page.evaluate(() => window.sent[0].params);
    await first.page.close();

    const phone = await open('mobile.html');
    await phone.page.frameLocator('#recorder').locator('.container button').waitFor();
    assert.equal(await recovered(phone.page), 0);
    assert.deepEqual(await phone.page.evaluate(() => window.sent), [], 'a phone page sends only its own takes');
    await phone.page.close();

    // The next page fails too, so that "Save MP3" shows that the kept take is whole.
    const ONE_ATTEMPT = () => {
      const plan = ['reject'];  // the page's own `plan = []` must not replace it
      Object.defineProperty(window, 'plan', { configurable: true, get: () => plan, set: () => {} });
      Object.defineProperty(window, 'OrvaneRecorder', { configurable: true,
        get() { return this.recorder; }, set(r) { r.config.maxAttempts = 1; this.recorder = r; } });
    };
    const second = await open('desktop.html', ONE_ATTEMPT);
    const failed = second.page.locator('.orvane-recorder-message', { hasText: 'could not be sent to the server' });
    await failed.waitFor({ timeout: 10000 });
    assert.deepEqual(await second.page.evaluate(() => window.sent),
      [{ component: 'MainForm', event: 'audio', params: lost }], 'the same take, on the form');
    const [download] = await Promise.all([second.page.waitForEvent('download'),
      failed.getByRole('button', { name: 'Save MP3' }).click()]);
    const saved = path.join(work, 'kept.mp3');
    await download.saveAs(saved);
    assert.deepEqual(readFileSync(saved), decodePayload(lost.mp3file), 'Save MP3 gives the recording');
    await second.page.close();

    const third = await open('desktop.html');
    await third.page.locator('.orvane-recorder-message', { hasText: '1 recording made earlier was sent to the server' })
      .waitFor({ timeout: 10000 });
    assert.deepEqual(await third.page.evaluate(() => window.sent),
      [{ component: 'MainForm', event: 'audio', params: lost }]);
    assert.deepEqual(third.errors, []);
    await third.page.close();

    const fourth = await open('desktop.html');
    assert.equal(await recovered(fourth.page), 0);
    assert.deepEqual(await fourth.page.evaluate(() => window.sent), [], 'acknowledged: no longer kept');
    await fourth.page.close();
  });

  // Empties the takes the browser keeps for this origin, so that one case starts with none.
  async function forgetKeptTakes() {
    const page = await browser.context.newPage();
    await page.goto(`${origin}/files/index.js`);
    await page.evaluate(() => new Promise((done) => {
      const request = indexedDB.deleteDatabase('orvane-recorder');
      request.onsuccess = request.onerror = request.onblocked = done;
    }));
    await page.close();
  }

  // Saved on the page that recorded it, or on a later page that finds it kept: either way the
  // browser lets it go then, and no page sends it again.
  for (const savedOn of ['its own page', 'the next page']) {
    test(`a take larger than the server accepts is kept to save, never sent again (saved on ${savedOn})`, async () => {
      await forgetKeptTakes();
      const { page, errors } = await open('desktop.html');
      await page.evaluate(() => { window.plan = ['too large']; });
      await page.evaluate(() => startRecording());
      await page.waitForTimeout(600);  // the take's length
      await page.evaluate(() => stopRecording());
      const tooLarge = (p) => p.locator('.orvane-recorder-message', { hasText: 'larger than the server accepts' });
      await tooLarge(page).waitFor({ timeout: 10000 });
      const refused = await page.evaluate(() => window.sent[0].params);
      assert.equal(await page.evaluate(() => window.sent.length), 1, 'no resend of what cannot be taken');
      assert.equal(await page.evaluate(() => OrvaneRecorder.pending.length), 1, 'the take is kept');
      assert.deepEqual(errors, []);

      // Save MP3 gives the whole recording, and the browser forgets it.
      async function save(p) {
        const [download] = await Promise.all([p.waitForEvent('download'),
          tooLarge(p).getByRole('button', { name: 'Save MP3' }).click()]);
        const file = path.join(work, 'too-large.mp3');
        await download.saveAs(file);
        assert.deepEqual(readFileSync(file), decodePayload(refused.mp3file), 'Save MP3 gives the recording');
      }
      if (savedOn === 'its own page') {
        await save(page);
        assert.equal(await page.evaluate(() => OrvaneRecorder.pending.length), 0, 'saved: nothing left to lose');
      }
      await page.close();

      if (savedOn === 'the next page') {
        // Every page that opens before the save tells the user again, and sends nothing.
        for (let i = 0; i < 2; i++) {
          const next = await open('desktop.html');
          await tooLarge(next.page).waitFor({ timeout: 10000 });
          assert.equal(await next.page.locator('.orvane-recorder-message').count(), 1, 'no "being sent" note');
          if (i === 1) await save(next.page);
          assert.equal(await recovered(next.page), 0);
          assert.deepEqual(await next.page.evaluate(() => window.sent), [], 'a refused take is not sent again');
          assert.deepEqual(next.errors, []);
          await next.page.close();
        }
      }

      const last = await open('desktop.html');
      assert.equal(await recovered(last.page), 0);
      assert.deepEqual(await last.page.evaluate(() => window.sent), [], 'saved: no longer kept');
      assert.equal(await last.page.locator('.orvane-recorder-message').count(), 0);
      await last.page.close();
    });
  }

  const refusals = [
    { name: 'no navigator.mediaDevices (not a secure context)', text: 'HTTPS', atLoad: true,
      setup: () => { delete Navigator.prototype.mediaDevices; } },
    { name: 'microphone refused', text: 'Microphone access was refused',
      setup: () => { navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError')); } },
    { name: 'no microphone', text: 'No microphone was found',
      setup: () => { navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('none', 'NotFoundError')); } },
  ];
  for (const c of refusals) {
    test(`${c.name}: a clear message in the page, no script error, no take sent, the form told`, async () => {
      const { page, errors } = await open('desktop.html', c.setup);
      const messages = page.locator('#orvane-recorder-messages');
      if (c.atLoad) assert.match(await messages.innerText(), new RegExp(c.text), 'shown as the page opens');
      await page.evaluate(() => startRecording());
      await page.evaluate(() => stopRecording());
      await until('the message', async () => (await messages.count()) && (await messages.innerText()).includes(c.text));
      assert.equal(await page.evaluate(() => OrvaneRecorder.recording), false);
      assert.deepEqual(await page.evaluate(() => window.sent), [{ component: 'Audio', event: 'startfailed', params: {} }],
        'the form goes back to idle');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe('mobile recorder frame', () => {
  // Records what the page does with the screen wake lock.
  const WAKE_WATCH = () => {
    window.wakeLog = [];
    Object.defineProperty(navigator, 'wakeLock', { configurable: true, value: {
      request: async (type) => {
        window.wakeLog.push('request ' + type);
        const lock = new EventTarget();
        lock.release = async () => { window.wakeLog.push('release'); lock.dispatchEvent(new Event('release')); };
        return lock;
      },
    } });
  };

  for (const variant of ['mobile.html', 'mobile.html?srcdoc']) {
    test(`the button records a take and reports start, stop and audio to the parent page (${variant})`, async () => {
      const { page, errors } = await open(variant, { content: `(${WAKE_WATCH})(); (${TRACK_WATCH})();` });
      const frame = page.frameLocator('#recorder');
      const button = frame.locator('.container button');
      await button.waitFor();
      assert.equal(await button.innerText(), 'Start recording');
      // Bootstrap is served locally and styles the button.
      assert.equal(await button.evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(51, 122, 183)');

      await button.click();
      await until('"start"', () => page.evaluate(() => window.sent.length === 1));
      const began = Date.now();
      assert.equal(await button.innerText(), 'Stop recording');
      const inner = await (await page.$('#recorder')).contentFrame();
      assert.equal(await liveTracks(inner), 1);
      assert.deepEqual(await inner.evaluate(() => window.wakeLog), ['request screen'], 'screen kept on');

      await page.waitForTimeout(3000);  // the take's length
      await button.click();
      const seconds = (Date.now() - began) / 1000;
      const sent = await until('"audio"', () => page.evaluate(() => window.sent.length === 3 && window.sent));
      assert.deepEqual(sent.slice(0, 2), [
        { component: 'lsaudioFiles', event: 'start', params: {} },
        { component: 'lsaudioFiles', event: 'stop', params: {} },
      ]);
      assert.equal(sent[2].component, 'Audio');
      assert.equal(sent[2].event, 'audio');
      assert.deepEqual(Object.keys(sent[2].params), ['mp3file', 'takeid']);
      assert.match(sent[2].params.takeid, TAKE_ID);
      assertTone(examineMp3(decodePayload(sent[2].params.mp3file), 'mobile.mp3'), seconds, 'mobile take');

      assert.equal(await button.innerText(), 'Start recording');
      assert.equal(await liveTracks(inner), 0, 'the microphone is released');
      assert.deepEqual(await inner.evaluate(() => window.wakeLog), ['request screen', 'release']);
      await until('the playlist entry', async () => /saved$/.test(await frame.locator('#playlist li').innerText()));

      // The framework's own mobile page leaves recording to the frame: a click on a button its
      // script took would show "Starting..." at once.
      await page.click('#decoy');
      assert.equal(await page.locator('#decoy').innerText(), 'Not the recorder');
      assert.equal(await page.evaluate(() => window.sent.length), 3);
      assert.equal(await page.evaluate(() => window.OrvaneRecorder.onTake), null);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('a microphone that ends by itself ends the take, which is still delivered', async () => {
    const { page, errors } = await open('mobile.html', TRACK_WATCH);
    const frame = page.frameLocator('#recorder');
    await frame.locator('.container button').click();
    await until('"start"', () => page.evaluate(() => window.sent.length === 1));
    const inner = await (await page.$('#recorder')).contentFrame();
    await page.waitForTimeout(1500);  // the take's length
    // What the browser does when the device goes away or the phone's screen locks.
    await inner.evaluate(() => window.openedTracks.forEach((t) => t.dispatchEvent(new Event('ended'))));
    const sent = await until('"audio"', () => page.evaluate(() => window.sent.length === 3 && window.sent));
    assert.deepEqual(sent.map((s) => `${s.component}.${s.event}`), ['lsaudioFiles.start', 'lsaudioFiles.stop', 'Audio.audio']);
    const duration = examineMp3(decodePayload(sent[2].params.mp3file), 'ended.mp3').duration;
    assert.ok(duration > 1 && duration < 2.5, `the part recorded before the end is kept (${duration} s)`);
    assert.equal(await frame.locator('.container button').innerText(), 'Start recording');
    assert.equal(await liveTracks(inner), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a refused microphone shows a message in the frame and reports nothing', async () => {
    const { page, errors } = await open('mobile.html', () => {
      if (navigator.mediaDevices)
        navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    const frame = page.frameLocator('#recorder');
    await frame.locator('button.btn-primary').click();
    await frame.locator('#orvane-recorder-messages', { hasText: 'Microphone access was refused' }).waitFor();
    assert.equal(await frame.locator('button.btn-primary').innerText(), 'Start recording');
    assert.deepEqual(await page.evaluate(() => window.sent), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('playback and pictures', () => {
  test('$.playSound plays in an <audio> element, a new sound replaces the old, $.stopSound pauses', async () => {
    const { page, errors } = await open('desktop.html');
    const audio = page.locator('audio');
    await page.evaluate(() => $.playSound('media/sound.mp3'));
    await until('playback', () => audio.evaluate((a) => a.currentTime > 0.3));
    assert.equal(await audio.evaluate((a) => a.paused), false);
    assert.equal(await audio.evaluate((a) => a.src), `${origin}/media/sound.mp3`, 'address relative to the page');

    await page.evaluate(() => $.playSound('media/sound.mp3'));
    assert.equal(await audio.count(), 1, 'one sound at a time');
    await until('the new sound', () => audio.evaluate((a) => a.currentTime > 0.2 && !a.paused));

    await page.evaluate(() => $.stopSound());
    const stoppedAt = await audio.evaluate((a) => (a.paused ? a.currentTime : -1));
    assert.ok(stoppedAt > 0, 'paused');
    await page.waitForTimeout(500);  // the pause is what is tested: a playing sound would move on
    assert.equal(await audio.evaluate((a) => a.currentTime), stoppedAt, 'and stays put');
    await page.evaluate(() => $.stopSound());  // nothing playing: harmless
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the pictures decode: a speaker, an idle microphone and an animated red recording dot', async () => {
    const { page, errors } = await open('desktop.html');
    const pictures = await page.evaluate(async () => {
      const out = {};
      for (const name of ['speaker.png', 'play.gif', 'rec.gif']) {
        const img = new Image();
        img.src = `/images/${name}`;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const g = canvas.getContext('2d');
        g.drawImage(img, 0, 0);
        const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
        out[name] = { w: img.naturalWidth, h: img.naturalHeight, centre: px(canvas.width >> 1, canvas.height >> 1),
          corner: px(1, 1) };
      }
      return out;
    });
    for (const p of Object.values(pictures)) assert.ok(p.w >= 128 && p.w <= 434 && p.h >= 128 && p.h <= 425);
    assert.deepEqual(pictures['rec.gif'].centre, [230, 32, 32, 255], 'a red dot');
    assert.deepEqual(pictures['rec.gif'].corner, [0, 0, 0, 255], 'on black, like the picture area');
    assert.deepEqual(pictures['play.gif'].corner, [0, 0, 0, 255]);
    assert.equal(pictures['speaker.png'].corner[3], 0, 'the speaker is drawn on a transparent ground');
    const frames = (file) => Number(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
      'stream=nb_read_frames', '-of', 'csv=p=0', path.join(startDir, 'images', file)]).toString().trim());
    assert.ok(frames('rec.gif') >= 8, 'rec.gif is animated');
    assert.equal(frames('play.gif'), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

test('every file the pages asked for was there', () => {
  assert.deepEqual(missing, []);
});
