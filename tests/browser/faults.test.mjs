// The recorder pages of the real program when the microphone, the audio or the network lets them
// down, in Debian's Chromium with a fake microphone: a microphone that ends mid-take or is
// refused, audio that never starts, Stop while the network is down, Stop double-clicked, and a
// phone take sent again by the user. Each case checks what the page shows and what is stored.
// Run: ORVANE_BUILD_DIR=<build folder> node --test tests/browser/faults.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeToneWav, probeAudio } from './lib/audio.mjs';
import { launchChromium } from './lib/chromium.mjs';
import { startServer } from './lib/server.mjs';
import { WATCH_TRACKS } from './lib/tracks.mjs';
import { until } from './lib/wait.mjs';

const buildDir = process.env.ORVANE_BUILD_DIR;
assert.ok(buildDir, 'set ORVANE_BUILD_DIR to the build folder');
const program = path.join(buildDir, 'bin', 'orvane');

let work, browser;

before(async () => {
  assert.ok(existsSync(program), `no program at ${program}`);
  work = mkdtempSync(path.join(os.tmpdir(), 'orvane-faults-'));
  makeToneWav(path.join(work, 'tone.wav'), 240);
  browser = await launchChromium({ fakeAudio: path.join(work, 'tone.wav') });
});

after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// ---- what goes wrong, set up before the page's scripts run (in every frame) ----------------------

const REFUSE_MICROPHONE = () => {
  if (navigator.mediaDevices) {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  }
};
// What a browser without a sound device does: resume() never settles.
const AUDIO_NEVER_STARTS = () => {
  AudioContext.prototype.resume = () => new Promise(() => {});
};
// What the browser does when the microphone goes away (unplugged, taken by another program).
const END_MICROPHONE = () => window.openedTracks.forEach((t) => { t.stop(); t.dispatchEvent(new Event('ended')); });
const liveTracks = (frame) => frame.evaluate(() => (window.openedTracks || []).filter((t) => t.readyState === 'live').length);

// ---- pages ------------------------------------------------------------------------------------------

const sel = (name) => `[data-name="${name}"]`;
const recordings = (folder) => (existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.mp3')) : []);

// A server of its own and a page at `address`; fn(ctx) runs the case. ctx.timer() tells whether
// the server last said its recording timer runs.
async function withPage(address, setups, fn) {
  const srv = await startServer({ program });
  const page = await browser.context.newPage();
  try {
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    let timer = null;
    page.on('response', async (res) => {
      if (!res.url().includes('/_/event')) return;
      const t = (await res.json().catch(() => null))?.changes?.timergravacao;
      if (t && 'enabled' in t) timer = t.enabled;
    });
    for (const setup of setups) await page.addInitScript(setup);
    await page.goto(srv.url + address);
    await page.waitForSelector('.orv-form');
    await fn({ srv, page, errors, timer: () => timer });
    assert.deepEqual(errors, [], 'no script errors in the page');
  } finally {
    await page.close();
    assert.equal(await srv.stop(), 0, srv.output());
  }
}

// ---- the desktop page ---------------------------------------------------------------------------

const desktopFolder = (srv) => path.join(srv.startDir, 'temp', 'Audios');
// Record, Stop, Play.
const buttons = (page) => Promise.all(['BtnGravar', 'Audio', 'btnPlayLast'].map((n) => page.isEnabled(sel(n))));
const caption = (page) => page.locator('.orv-form-title span').first().textContent();
const recorderMessage = (page, text) => page.locator('.orvane-recorder-message', { hasText: text });
const NOTHING = 'Nothing was recorded';

async function startTake(page) {
  await page.click(sel('BtnGravar'));
  const began = Date.now();
  await until('the recording', () => page.evaluate(() => window.OrvaneRecorder.recording));
  return began;
}

// The page after a take: idle, Play offered, the one take stored, of the length recorded.
async function assertStored({ srv, page, timer }, seconds) {
  const folder = desktopFolder(srv);
  await until('the stored take', () => recordings(folder).length === 1, 30000);
  await until('the acknowledgement', () => page.evaluate(() => window.OrvaneRecorder.pending.length === 0));
  await page.evaluate(() => window.App.idle());
  assert.deepEqual(await buttons(page), [true, false, true], 'Record, no Stop, Play');
  assert.equal(await caption(page), 'Audio Recorder');
  await until('the timer stopped', () => timer() === false);
  assert.equal(await page.evaluate(() => window.OrvaneRecorder.recording), false);
  const files = recordings(folder);
  assert.equal(files.length, 1, 'stored once');
  const { duration } = probeAudio(path.join(folder, files[0]));
  assert.ok(Math.abs(duration - seconds) <= 1, `${duration} s stored of ${seconds} s recorded`);
  assert.equal(await recorderMessage(page, NOTHING).count(), 0);
  assert.equal(await page.locator('.orv-message.orv-error').count(), 0);
}

// The page after a start that failed: idle again, nothing stored.
async function assertIdleAfter({ srv, page, timer }) {
  await until('the page idle again', async () => {
    await page.evaluate(() => window.App.idle());
    return JSON.stringify(await buttons(page)) === '[true,false,false]';
  }, 30000);
  assert.equal(await caption(page), 'Audio Recorder');
  await until('the timer stopped', () => timer() === false);
  assert.match(await page.locator(`${sel('animateImage')} img`).getAttribute('src'), /play\.gif$/);
  assert.equal(await page.evaluate(() => window.OrvaneRecorder.recording), false);
  assert.deepEqual(recordings(desktopFolder(srv)), []);
  assert.equal(await recorderMessage(page, NOTHING).count(), 0);
}

test('desktop: the microphone ends mid-take: the take stops there, is stored, and the page says why', async () => {
  await withPage('/', [WATCH_TRACKS], async (ctx) => {
    const { page } = ctx;
    const began = await startTake(page);
    await until('two seconds counted', async () => (await caption(page)) === 'Elapsed Time: 00:00:02');
    await page.evaluate(END_MICROPHONE);
    const seconds = (Date.now() - began) / 1000;
    await assertStored(ctx, seconds);
    assert.equal(await recorderMessage(page, 'The microphone stopped while recording').count(), 1);
  });
});

// Each start that fails leaves the page as before Record, so Record can be pressed again.
const failedStarts = [
  { name: 'the microphone refused', setups: [REFUSE_MICROPHONE], reason: 'Microphone access was refused' },
  { name: 'audio that never starts', setups: [WATCH_TRACKS, AUDIO_NEVER_STARTS],
    reason: 'the browser\'s audio did not start' },
];
for (const c of failedStarts) {
  test(`desktop: ${c.name}: the page is idle again and says why, twice in a row`, async () => {
    await withPage('/', c.setups, async (ctx) => {
      const { page } = ctx;
      for (let attempt = 1; attempt <= 2; attempt++) {
        await page.click(sel('BtnGravar'));
        await page.evaluate(() => window.App.idle());
        await assertIdleAfter(ctx);
        assert.equal(await recorderMessage(page, c.reason).count(), attempt, 'the reason shown');
      }
      if (c.setups.includes(WATCH_TRACKS)) assert.equal(await liveTracks(page), 0, 'the microphone is let go');
    });
  });
}

test('desktop: Stop while the network is down lets the microphone go at once; the take ends at Stop', async () => {
  await withPage('/', [WATCH_TRACKS], async (ctx) => {
    const { page } = ctx;
    let down = false;
    let refused = 0;
    await page.route('**/_/event*', (route) => {
      if (!down) return route.continue();
      refused++;
      return route.abort('internetdisconnected');
    });
    const began = await startTake(page);
    await until('three seconds counted', async () => (await caption(page)) === 'Elapsed Time: 00:00:03');
    down = true;
    await page.click(sel('Audio'));
    const seconds = (Date.now() - began) / 1000;
    await until('the microphone let go while the network is down', async () =>
      (await liveTracks(page)) === 0 && !(await page.evaluate(() => window.OrvaneRecorder.recording)), 10000);
    assert.equal(recordings(desktopFolder(ctx.srv)).length, 0);
    // The page tries the click again and again; the take must not grow meanwhile.
    await until('four tries refused', () => refused >= 4, 30000);
    down = false;
    await assertStored(ctx, seconds);
  });
});

test('desktop: Stop double-clicked stores the take once and says nothing more', async () => {
  await withPage('/', [WATCH_TRACKS, () => {
    window.stopClicks = 0;
    document.addEventListener('click', (e) => { if (e.target.closest?.('[data-name="Audio"]')) window.stopClicks++; }, true);
  }], async (ctx) => {
    const { page } = ctx;
    // The first click's answer comes after the second click, as over any real network.
    const stopsSent = new Set();
    await page.route('**/_/event*', async (route) => {
      const body = route.request().postDataJSON();
      if (body?.c === 'Audio' && body?.e === 'click') {
        stopsSent.add(body.n);
        await until('the second click', () => page.evaluate(() => window.stopClicks >= 2));
      }
      return route.continue();
    });
    const began = await startTake(page);
    await until('two seconds counted', async () => (await caption(page)) === 'Elapsed Time: 00:00:02');
    await page.dblclick(sel('Audio'));
    const seconds = (Date.now() - began) / 1000;
    await assertStored(ctx, seconds);
    assert.equal(stopsSent.size, 2, 'both clicks reached the server');
    assert.equal(await page.locator('.orvane-recorder-message').count(), 0, 'no message at all');
  });
});

// Stop double-clicked while the start still waits, for the user to answer the browser's microphone
// question or for the audio to start: the microphone goes at once, nothing is stored, and the page
// says once that nothing was recorded and is idle again.
const ASK_FOR_MICROPHONE = () => {
  const md = navigator.mediaDevices;
  const original = md.getUserMedia.bind(md);
  md.getUserMedia = (c) => new Promise((resolve) => { window.allowMicrophone = () => resolve(original(c)); });
};
const waitingStarts = [
  { name: 'the microphone question open, allowed after Stop', setups: [ASK_FOR_MICROPHONE, WATCH_TRACKS],
    answer: (page) => page.evaluate(() => window.allowMicrophone()) },
  { name: 'audio not started yet', setups: [WATCH_TRACKS, AUDIO_NEVER_STARTS], answer: async () => {} },
];
for (const c of waitingStarts) {
  test(`desktop: Stop double-clicked while the start waits (${c.name}): the microphone goes at once, nothing stored`, async () => {
    await withPage('/', c.setups, async (ctx) => {
      const { page } = ctx;
      await page.click(sel('BtnGravar'));
      await until('Stop offered', () => page.isEnabled(sel('Audio')));
      await page.dblclick(sel('Audio'));
      await c.answer(page);
      await until('the microphone let go', async () =>
        (await page.evaluate(() => window.openedTracks.length)) > 0 && (await liveTracks(page)) === 0, 30000);
      // Let go at Stop, not when the start gave up on the audio.
      assert.equal(await recorderMessage(page, 'the browser\'s audio did not start').count(), 0);
      await until('the page idle again', async () => {
        await page.evaluate(() => window.App.idle());
        return JSON.stringify(await buttons(page)) === '[true,false,false]';
      }, 30000);
      await recorderMessage(page, NOTHING).first().waitFor();
      assert.equal(await page.evaluate(() => window.OrvaneRecorder.recording), false);
      assert.equal(await page.evaluate(() => window.OrvaneRecorder.pending.length), 0);
      assert.deepEqual(recordings(desktopFolder(ctx.srv)), []);
      assert.equal(await recorderMessage(page, NOTHING).count(), 1);
    });
  });
}

// ---- the phone page --------------------------------------------------------------------------------

const phoneFolder = (srv) => path.join(srv.startDir, 'Audios');
const recorderFrame = async (page) => (await page.$('iframe.orv-frame')).contentFrame();

test('phone: audio that never starts: the button comes back and the frame says why', async () => {
  await withPage('/m', [WATCH_TRACKS, AUDIO_NEVER_STARTS], async ({ srv, page }) => {
    const frame = await recorderFrame(page);
    const button = frame.locator('.container button');
    await button.click();
    assert.equal((await button.textContent()).trim(), 'Starting...');
    await until('the button back', async () => (await button.textContent()).trim() === 'Start recording', 30000);
    assert.equal(await frame.locator('.orvane-recorder-message', { hasText: 'the browser\'s audio did not start' })
      .count(), 1);
    assert.equal(await liveTracks(frame), 0, 'the microphone is let go');
    assert.equal(await frame.evaluate(() => window.OrvaneRecorder.recording), false);
    await page.evaluate(() => window.App.idle());
    assert.doesNotMatch(await caption(page), /^Rec:/, 'no recording was reported');
    assert.deepEqual(recordings(phoneFolder(srv)), []);
  });
});

test('phone: a take not sent, then "Send again": stored, and its row says so', async () => {
  await withPage('/m', [], async ({ srv, page }) => {
    const frame = await recorderFrame(page);
    const button = frame.locator('.container button');
    await button.waitFor();
    await frame.evaluate(() => { window.OrvaneRecorder.config.maxAttempts = 1; });
    let refuse = true;
    await page.route('**/_/event*', (route) => {
      if (refuse && route.request().postDataJSON()?.e === 'audio') return route.fulfill({ status: 400, body: '' });
      return route.continue();
    });
    await button.click();
    await until('the recording', async () => (await button.textContent()).includes('Stop recording'));
    await until('a second counted', async () => (await caption(page)) === 'Rec:00:00:01');
    await button.click();
    const row = frame.locator('#playlist li');
    const message = frame.locator('.orvane-recorder-message', { hasText: 'could not be sent to the server' });
    await message.waitFor({ timeout: 30000 });
    await until('the row kept', async () => / not sent, kept in this browser$/.test(await row.textContent()));
    assert.deepEqual(recordings(phoneFolder(srv)), []);

    refuse = false;
    await message.getByRole('button', { name: 'Send again' }).click();
    await until('the stored take', () => recordings(phoneFolder(srv)).length === 1, 30000);
    await until('the row saved', async () => /: saved$/.test(await row.textContent()));
    assert.equal(await row.count(), 1);
    assert.equal(await frame.evaluate(() => window.OrvaneRecorder.pending.length), 0);
  });
});
