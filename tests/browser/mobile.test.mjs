// The mobile recorder page "/m" of the real program, in Debian's Chromium emulating a phone
// (phone user agent, touch, phone viewport) with a fake microphone playing a tone: a recording
// made with the frame's own button lands in the start folder's Audios, and the list's gestures
// play, stop, download and delete it.
// Run: ORVANE_BUILD_DIR=<build folder> node --test tests/browser/mobile.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { makeSineMp3, makeToneWav, probeAudio } from './lib/audio.mjs';
import { launchChromium } from './lib/chromium.mjs';
import { startServer } from './lib/server.mjs';
import { sleep, until } from './lib/wait.mjs';

const buildDir = process.env.ORVANE_BUILD_DIR;
assert.ok(buildDir, 'set ORVANE_BUILD_DIR to the build folder');
const program = path.join(buildDir, 'bin', 'orvane');

const PHONE = {
  userAgent: 'Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) ' +
    'Chrome/120.0.0.0 Mobile Safari/537.36',
  viewport: { width: 412, height: 839 },
  deviceScaleFactor: 2.625,
  isMobile: true,
  hasTouch: true,
  acceptDownloads: true,
};

const ODD = "a take #1 'x' 100%.mp3";

let work, srv, browser, page, cdp;
const pageErrors = [];

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'orvane-mobile-'));
  // The microphone: a tone long enough for the take; played once per browser.
  makeToneWav(path.join(work, 'tone.wav'), 60);
  // A recording already there whose name needs escaping in a script and in an address.
  makeSineMp3(path.join(work, 'odd.mp3'), 4);
  srv = await startServer({
    program,
    prepare: (startDir) => {
      mkdirSync(path.join(startDir, 'Audios'));
      copyFileSync(path.join(work, 'odd.mp3'), path.join(startDir, 'Audios', ODD));
    },
  });
  browser = await launchChromium({ fakeAudio: path.join(work, 'tone.wav'), contextOptions: PHONE });
  page = await browser.context.newPage();
  page.on('pageerror', (err) => pageErrors.push(err.message));
  cdp = await browser.context.newCDPSession(page);
});

after(async () => {
  await browser?.close();
  if (srv) {
    const code = await srv.stop();
    assert.equal(code, 0, `the program ends cleanly:\n${srv.output()}`);
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

const caption = () => page.locator('.orv-form-title span').first().textContent();
const rows = () => page.locator('[data-name="lsaudioFiles"] .orv-row-text').allTextContents();
const audios = () => path.join(srv.startDir, 'Audios');
const recordings = () => (existsSync(audios()) ? readdirSync(audios()).filter((n) => n.endsWith('.mp3')) : []);
const idle = () => page.evaluate(() => window.App.idle());

// Toasts stack up from the bottom of the phone's screen and take the touches that land on them
// until they go: gestures wait until the rows are clear.
const noToasts = () => until('the toasts to go', async () => (await page.locator('.orv-toast').count()) === 0);

// The centre of a list row in page coordinates.
async function rowCentre(index) {
  const box = await page.locator('[data-name="lsaudioFiles"] .orv-row').nth(index).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Raw touches, as a finger makes them. The pauses in the gestures are their shape: how long a
// finger rests or moves is what tells a tap, a swipe and a long press apart.
async function touch(type, points) {
  await cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map((p) => ({ x: p.x, y: p.y, id: 1, radiusX: 4, radiusY: 4, force: 1 })),
  });
}
// The finger rests until `held` (what the press is waited for by) has come.
async function longPress(at, held) {
  await touch('touchStart', [at]);
  try {
    return await held;
  } finally {
    await touch('touchEnd', []);
  }
}
async function swipe(at, dx, dy) {
  await touch('touchStart', [at]);
  for (let i = 1; i <= 6; i++) {
    await touch('touchMove', [{ x: at.x + (dx * i) / 6, y: at.y + (dy * i) / 6 }]);
    await sleep(20);
  }
  await touch('touchEnd', []);
}
async function tap(at) {
  await touch('touchStart', [at]);
  await sleep(30);
  await touch('touchEnd', []);
}

test('a phone asking for "/" lands on the mobile recorder page', async () => {
  await page.goto(`${srv.url}/`);
  assert.equal(new URL(page.url()).pathname, '/m');
  await until('the list refresh of the show', async () => (await caption()) === 'Audio Recorder (1)');
  const frame = page.frameLocator('iframe.orv-frame');
  const button = frame.locator('button.btn-primary');
  await button.waitFor();
  assert.equal((await button.textContent()).trim(), 'Start recording');
  assert.deepEqual(await rows(), [ODD]);
  // Bootstrap comes from our own server: the button has its styles without internet.
  const padding = await frame.locator('button.btn-primary').evaluate((b) => getComputedStyle(b).paddingLeft);
  assert.equal(padding, '12px');
});

test('the frame\'s button records a take that the list then shows', async () => {
  // The page's scripts may restyle the button while it records.
  const button = page.frameLocator('iframe.orv-frame').locator('button');
  const captions = new Set();
  await button.tap();
  await until('the recording to start', async () => /Stop/.test(await button.textContent()));
  const started = Date.now();
  while (Date.now() - started < 3000) {  // a take of about 3 s, its caption watched meanwhile
    captions.add(await caption());
    await sleep(100);
  }
  await button.tap();
  await until('the stored take in the list', async () => (await caption()) === 'Audio Recorder (2)', 30000);

  const ticks = [...captions].filter((c) => c.startsWith('Rec:'));
  assert.ok(ticks.includes('Rec:00:00:01') && ticks.includes('Rec:00:00:02'), `captions: ${[...captions]}`);
  const names = recordings().filter((n) => n !== ODD);
  assert.equal(names.length, 1);
  assert.match(names[0], /^\d{8}-\d\d-\d\d-\d\d-mobile-\d{1,3}-msg\.mp3$/);
  assert.deepEqual(await rows(), [names[0], ODD]);
  const probe = probeAudio(path.join(audios(), names[0]));
  assert.equal(probe.format, 'mp3');
  const seconds = probe.duration;
  assert.ok(seconds > 2.3 && seconds < 4.5, `duration ${seconds} s for a take of about 3 s`);
  assert.equal((await button.textContent()).trim(), 'Start recording');
});

test('a tap plays the row and a double tap stops it', async () => {
  await noToasts();
  await tap(await rowCentre(0));
  const sound = page.locator('audio.orvane-sound');
  await until('the sound to play', () => sound.evaluate((a) => a.currentTime > 0.3 && !a.paused).catch(() => false));
  assert.match(await sound.getAttribute('src'), /^Audios\/\d{8}-\d\d-\d\d-\d\d-mobile-\d{1,3}-msg\.mp3$/);
  await noToasts();  // also keeps the double tap apart from the first tap
  const at = await rowCentre(0);
  await tap(at);
  await sleep(100);  // the gap between the taps of a double tap
  await tap(at);
  await idle();
  // Paused by the stop statement, not at the end of the take.
  await until('the sound to stop', () => sound.evaluate((a) => a.paused && !a.ended));
});

test('a name with blanks, quotes, "#" and "%" plays as well', async () => {
  await noToasts();
  await tap(await rowCentre(1));
  await idle();
  const sound = page.locator('audio.orvane-sound');
  await until('the sound to play', () => sound.evaluate((a) => a.currentTime > 0.3 && !a.paused).catch(() => false));
  const src = await sound.evaluate((a) => decodeURIComponent(new URL(a.src).pathname));
  assert.equal(src, `/Audios/${ODD}`);
  await noToasts();
  await tap(await rowCentre(1));
  await sleep(100);  // the gap between the taps of a double tap
  await tap(await rowCentre(1));
  await idle();
  await until('the sound to stop', () => sound.evaluate((a) => a.paused && !a.ended));
});

test('a long press downloads the same bytes', async () => {
  const name = (await rows())[0];
  await noToasts();
  const download = await longPress(await rowCentre(0), page.waitForEvent('download'));
  assert.equal(download.suggestedFilename(), name);
  const saved = path.join(work, 'downloaded.mp3');
  await download.saveAs(saved);
  assert.ok(readFileSync(saved).equals(readFileSync(path.join(audios(), name))));
  assert.equal(recordings().length, 2, 'nothing deleted');
});

test('a vertical swipe keeps the recording, a swipe to the left deletes it', async () => {
  await noToasts();
  await swipe(await rowCentre(0), 0, -60);
  await idle();
  assert.equal(recordings().length, 2);
  await swipe(await rowCentre(0), -150, 0);
  await until('the deletion', async () => (await caption()) === 'Audio Recorder (1)');
  assert.deepEqual(recordings(), [ODD]);
  assert.deepEqual(await rows(), [ODD]);
  assert.deepEqual(pageErrors, []);
});

// Holds the first event request that `matches` until release() is called; the page queues what
// follows behind it, as on a slow network.
async function holdFirstEvent(matches) {
  let release;
  const released = new Promise((r) => { release = r; });
  let held = false;
  await page.route('**/_/event*', async (route) => {
    if (!held && matches(route.request().postDataJSON())) {
      held = true;
      await released;
    }
    await route.continue();
  });
  return async () => {
    release();
    await idle();
    await page.unroute('**/_/event*');
  };
}

test('two swipes in flight delete exactly the two rows swiped', async () => {
  const four = ['a.mp3', 'b.mp3', 'c.mp3', 'd.mp3'];
  for (const n of four) copyFileSync(path.join(work, 'odd.mp3'), path.join(audios(), n));
  await page.goto(`${srv.url}/m`);
  await until('the listed files', async () => (await caption()) === 'Audio Recorder (5)');
  await noToasts();
  const shown = await rows();
  // The second swipe goes out while the first one's reply, which refills the list, is on its way.
  const release = await holdFirstEvent((ev) => ev.e === 'swipe');
  await swipe(await rowCentre(shown.indexOf('b.mp3')), -150, 0);
  await swipe(await rowCentre(shown.indexOf('c.mp3')), -150, 0);
  await release();
  assert.deepEqual(recordings().sort(), [ODD, 'a.mp3', 'd.mp3'].sort());
  assert.deepEqual((await rows()).sort(), [ODD, 'a.mp3', 'd.mp3'].sort());
  assert.deepEqual(pageErrors, []);
});
