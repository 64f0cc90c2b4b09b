// The desktop recorder page "/" of the real program in Debian's Chromium with a fake microphone:
// record, store, list, play, stop, upload, download, rename, delete, and the QR Code of the
// mobile page's address. The steps share one page and run in order.
// Run: ORVANE_BUILD_DIR=<build folder> node --test tests/browser/desktop.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import dns from 'node:dns';
import os from 'node:os';
import path from 'node:path';
import { makeSineMp3, makeToneWav, probeAudio } from './lib/audio.mjs';
import { launchChromium } from './lib/chromium.mjs';
import { startServer } from './lib/server.mjs';
import { until } from './lib/wait.mjs';

const buildDir = process.env.ORVANE_BUILD_DIR;
assert.ok(buildDir, 'set ORVANE_BUILD_DIR to the build folder');
const program = path.join(buildDir, 'bin', 'orvane');

const NAME = /^\d{8}-\d{2}-\d{2}-\d{2}-\d{1,3}-msg\.mp3$/;
let work, browser, srv, page;
const pageErrors = [];

const audios = () => path.join(srv.startDir, 'temp', 'Audios');
// What the folder holds besides its hidden files (the server's memory of stored takes).
const stored = () => (existsSync(audios()) ? readdirSync(audios()).filter((n) => !n.startsWith('.')).sort() : []);
const sel = (name) => `[data-name="${name}"]`;

// Clicks a control and waits until the page has every reply.
async function click(target) {
  await page.click(target);
  await page.evaluate(() => window.App.idle());
}
async function selectRow(text) {
  await click(`${sel('lsaudioFiles')} .orv-row:has-text("${text}")`);
}
const enabled = (name) => page.$eval(sel(name), (b) => !b.disabled);
const rows = () => page.$$eval(`${sel('lsaudioFiles')} .orv-row`, (r) => r.map((e) => e.textContent));
const panelCaption = () => page.$eval(`${sel('plAudioFOlder')} .orv-panel-caption`, (e) => e.textContent);
const formCaption = () => page.$eval('.orv-form-title span', (e) => e.textContent);
const toasts = () => page.$$eval('.orv-toast', (t) => t.map((e) => e.textContent));
const errorBoxes = () => page.$$eval('.orv-message.orv-error .orv-message-text', (t) => t.map((e) => e.textContent));

// Seconds the page's sound element has played; null when there is none.
const soundTime = () => page.evaluate(() => {
  const a = document.querySelector('audio.orvane-sound');
  return a ? { time: a.currentTime, paused: a.paused, src: a.src } : null;
});
async function assertPlays(label) {
  const first = await until(`${label} starts`, async () => {
    const s = await soundTime();
    return s && !s.paused && s.time > 0.2 ? s : null;
  });
  await until(`${label} advances`, async () => ((await soundTime()).time > first.time + 0.3 ? true : null));
  return first;
}

// The address the program puts into its QR Code: the host name's first IPv4 address, or the
// first address of an interface that is up when the name gives only loopback addresses.
async function expectedLocalIp() {
  const loop = (a) => a.startsWith('127.');
  let resolved = [];
  try {
    resolved = (await dns.promises.lookup(os.hostname(), { family: 4, all: true, verbatim: true }))
      .map((r) => r.address);
  } catch { /* the interfaces decide */ }
  const named = resolved.find((a) => !loop(a));
  if (named) return named;
  for (const list of Object.values(os.networkInterfaces())) {
    for (const i of list || []) if (i.family === 'IPv4' && !i.internal && !loop(i.address)) return i.address;
  }
  return '';
}

before(async () => {
  assert.ok(existsSync(program), `no program at ${program}`);
  work = mkdtempSync(path.join(os.tmpdir(), 'orvane-desktop-'));
  makeToneWav(path.join(work, 'tone.wav'), 120);
  makeSineMp3(path.join(work, 'upload.mp3'), 6);
  writeFileSync(path.join(work, 'notes.txt'), 'not a recording\n');
  srv = await startServer({ program });
  browser = await launchChromium({ fakeAudio: path.join(work, 'tone.wav'), contextOptions: { acceptDownloads: true } });
  page = await browser.context.newPage();
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(`${srv.url}/`);
  await page.waitForSelector(sel('BtnGravar'));
});

after(async () => {
  await browser?.close();
  const code = await srv?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
  assert.deepEqual(pageErrors, [], 'no script errors in the page');
  assert.equal(code, 0, 'the program ends cleanly');
});

test('the page opens idle with an empty list and the Audios folder made', async () => {
  assert.equal(await formCaption(), 'Audio Recorder');
  assert.equal(await panelCaption(), 'Audios (0)');
  assert.deepEqual(stored(), []);
  assert.ok(existsSync(audios()));
  assert.deepEqual([await enabled('BtnGravar'), await enabled('Audio'), await enabled('btnPlayLast')],
    [true, false, false]);
  assert.match(await page.$eval(`${sel('animateImage')} img`, (i) => i.src), /\/images\/play\.gif$/);
});

test('Record, about 3 s, Stop stores an MP3 of that length and lists it', async () => {
  await click(sel('BtnGravar'));
  const started = Date.now();
  assert.deepEqual([await enabled('BtnGravar'), await enabled('Audio'), await enabled('btnPlayLast')],
    [false, true, false]);
  assert.match(await page.$eval(`${sel('animateImage')} img`, (i) => i.src), /\/images\/rec\.gif$/);
  await until('the elapsed time', async () => /^Elapsed Time: 00:00:0[2-9]$/.test(await formCaption()));
  await page.waitForTimeout(Math.max(0, 3000 - (Date.now() - started)));  // the take's length
  await click(sel('Audio'));
  const seconds = (Date.now() - started) / 1000;
  assert.equal(await formCaption(), 'Audio Recorder');

  const [name] = await until('the stored recording', () => (stored().length === 1 ? stored() : null));
  assert.match(name, NAME);
  await until('the list refresh', async () => (await panelCaption()) === 'Audios (1)');
  const mp3 = probeAudio(path.join(audios(), name));
  assert.equal(mp3.format, 'mp3');
  assert.ok(Math.abs(mp3.duration - seconds) <= 1, `duration ${mp3.duration} s for ${seconds} s recorded`);
  assert.ok((await toasts()).includes('Audio files saved at folder Audios'));
  assert.deepEqual(await rows(), [name]);
  assert.equal(await enabled('Audio'), false);
  assert.equal(await enabled('btnPlayLast'), true);
  assert.equal(await enabled('BtnGravar'), true);
});

test('Play selects the last row and plays it; the playback Stop stops it', async () => {
  await click(sel('btnPlayLast'));
  assert.equal(await page.$$eval(`${sel('lsaudioFiles')} .orv-row.orv-selected`, (r) => r.length), 1);
  await assertPlays('the recording');
  assert.equal(await enabled('btnStop'), true);
  await click('.orv-tab:has-text("Audios")');  // the playback Stop is on the list's tab
  await click(sel('btnStop'));
  assert.equal((await soundTime()).paused, true);
  assert.equal(await enabled('btnStop'), false);
});

test('Upload with its progress bar: an .mp3 is listed, a .txt stored but not listed', async () => {
  await click(`.orv-tab:has-text("Audios")`);
  for (const [file, listed] of [['upload.mp3', true], ['notes.txt', false]]) {
    await click(sel('btnMp3Upload'));
    const dialog = page.locator('.orv-upload');
    assert.equal(await page.textContent('.orv-upload .orv-modal-title'), 'Upload de Áudios');
    assert.equal(await page.getAttribute('.orv-upload input.orv-file', 'accept'), 'audio/*');
    await page.setInputFiles('.orv-upload input.orv-file', path.join(work, file));
    await page.evaluate(() => {
      window.__progress = [];
      const fill = document.querySelector('.orv-upload .orv-progress-fill');
      new MutationObserver(() => window.__progress.push(fill.style.width))
        .observe(fill, { attributes: true, attributeFilter: ['style'] });
    });
    await page.click('.orv-upload .orv-primary');
    await dialog.waitFor({ state: 'detached' });
    await page.evaluate(() => window.App.idle());
    assert.ok((await page.evaluate(() => window.__progress)).includes('100%'), 'the bar reached 100%');
    assert.deepEqual(readFileSync(path.join(audios(), file)), readFileSync(path.join(work, file)));
    assert.equal((await rows()).includes(file), listed, file);
  }
  assert.equal(await panelCaption(), 'Audios (2)');
});

test('Download gives the bytes of the selected file under its name', async () => {
  await selectRow('upload.mp3');
  const [download] = await Promise.all([page.waitForEvent('download'), click(sel('btnDownload'))]);
  assert.equal(download.suggestedFilename(), 'upload.mp3');
  const saved = path.join(work, 'downloaded.mp3');
  await download.saveAs(saved);
  assert.deepEqual(readFileSync(saved), readFileSync(path.join(audios(), 'upload.mp3')));
});

test('a file name with a blank and "#" plays from Open', async () => {
  copyFileSync(path.join(work, 'upload.mp3'), path.join(audios(), 'my song #1.mp3'));
  await click(sel('Button1'));
  await selectRow('my song #1.mp3');
  assert.equal(await enabled('btnPlay'), true);
  await click(sel('btnPlay'));
  const s = await assertPlays('the file with a blank and "#"');
  assert.match(s.src, /\/Audios\/my%20song%20%231\.mp3$/);
  await click(sel('btnStop'));
});

test('Rename through the prompt, then Delete', async () => {
  await selectRow('upload.mp3');
  await click(sel('btnRename'));
  const input = page.locator('.orv-prompt input.orv-input');
  assert.equal(await input.inputValue(), 'upload.mp3');
  assert.equal(await page.textContent('.orv-prompt .orv-prompt-text'), 'Define new name');
  await input.fill('renamed.mp3');
  const asked = Date.now();
  await click('.orv-prompt .orv-primary');
  assert.ok(Date.now() - asked >= 1900, 'the reply comes after the pause');
  assert.ok((await toasts()).includes('File renamed'));
  assert.ok(stored().includes('renamed.mp3') && !stored().includes('upload.mp3'));
  assert.ok((await rows()).includes('renamed.mp3'));

  await selectRow('renamed.mp3');
  await click(sel('btnDelete'));
  assert.ok(!stored().includes('renamed.mp3'));
  assert.ok(!(await rows()).includes('renamed.mp3'));
  assert.equal(await panelCaption(), `Audios (${(await rows()).length})`);
  assert.deepEqual(await errorBoxes(), []);
});

test('the QR image reads as the mobile page address', async () => {
  const bytes = await page.evaluate(async () => {
    const img = document.querySelector('[data-name="AppMobileQrcode"] img');
    const res = await fetch(img.src);
    return Array.from(new Uint8Array(await res.arrayBuffer()));
  });
  const file = path.join(work, 'qr.png');
  writeFileSync(file, Buffer.from(bytes));
  const text = execFileSync('zbarimg', ['--raw', '-q', '-Sbinary', '--nodbus', file]).toString().replace(/\r?\n$/, '');
  assert.equal(text, `https://${await expectedLocalIp()}/m`);
});

test('a take stored while the next one records leaves Stop usable: two recordings stored', async () => {
  const before = stored().filter((n) => NAME.test(n)).length;
  // The first take's "audio" event waits until the next take has started.
  await page.evaluate(() => {
    const send = window.App.ajaxEvent;
    window.App.ajaxEvent = function (component, event, params) {
      if (event !== 'audio' || window.__heldTake) return send(component, event, params);
      return new Promise((resolve) => {
        window.__heldTake = () => resolve(send(component, event, params));
      });
    };
  });
  await click(sel('BtnGravar'));
  await page.waitForTimeout(1500);  // the take's length
  await click(sel('Audio'));
  await until('the first take', () => page.evaluate(() => !!window.__heldTake));
  await click(sel('BtnGravar'));
  await page.evaluate(() => window.__heldTake());
  await until('the first take stored', () => stored().filter((n) => NAME.test(n)).length === before + 1);
  await page.evaluate(() => window.App.idle());
  assert.deepEqual([await enabled('BtnGravar'), await enabled('Audio'), await enabled('btnPlayLast')],
    [false, true, true]);
  await page.waitForTimeout(1500);  // the take's length
  await click(sel('Audio'));
  await until('the second take stored', () => stored().filter((n) => NAME.test(n)).length === before + 2);
  await page.evaluate(() => window.App.idle());
  assert.deepEqual([await enabled('BtnGravar'), await enabled('Audio'), await enabled('btnPlayLast')],
    [true, false, true]);
});

// Clicks a row while the page's Refresh waits for its reply: the click is queued behind it.
async function clickRowDuringRefresh(index) {
  let release;
  const released = new Promise((r) => { release = r; });
  await page.route('**/_/event*', async (route) => {
    if (route.request().postDataJSON().c === 'Button1') await released;
    await route.continue();
  });
  await page.click(sel('Button1'));
  await page.click(`${sel('lsaudioFiles')} .orv-row >> nth=${index}`);
  release();
  await page.evaluate(() => window.App.idle());
  await page.unroute('**/_/event*');
}
const selectedRows = () => page.$$eval(`${sel('lsaudioFiles')} .orv-row.orv-selected`, (r) => r.map((e) => e.textContent));

test('a row clicked while a refresh refills the list is the row Delete removes', async () => {
  await click('.orv-tab:has-text("Audios")');
  for (const n of ['a.mp3', 'b.mp3', 'c.mp3', 'd.mp3']) copyFileSync(path.join(work, 'upload.mp3'), path.join(audios(), n));
  await click(sel('Button1'));
  const shown = await rows();
  const target = shown[2];
  // Another session deletes a row above the target: the refresh moves the target up.
  rmSync(path.join(audios(), shown[0]));
  await clickRowDuringRefresh(2);
  assert.deepEqual(await selectedRows(), [target]);
  await click(sel('btnDelete'));
  assert.deepEqual(stored(), shown.filter((n) => n !== target && n !== shown[0]).concat(['notes.txt']).sort());

  // The clicked row's file goes before the refresh: nothing is selected, and the page says why.
  const gone = (await rows())[1];
  rmSync(path.join(audios(), gone));
  await clickRowDuringRefresh(1);
  assert.deepEqual(await selectedRows(), []);
  assert.ok(!(await rows()).includes(gone));
  assert.ok((await toasts()).includes('The list has changed'));
  assert.deepEqual(await errorBoxes(), []);
});
