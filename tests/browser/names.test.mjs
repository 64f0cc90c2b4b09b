// File names on the desktop page "/" of the real program in Debian's Chromium: files copied into
// the audio folder by hand under names that are not plain text are listed under a readable text,
// and their rows play and delete those files; uploads under such names get the upload error, a
// console line, and store nothing.
// Run: ORVANE_BUILD_DIR=<build folder> node --test tests/browser/names.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeSineMp3 } from './lib/audio.mjs';
import { launchChromium } from './lib/chromium.mjs';
import { startServer } from './lib/server.mjs';
import { until } from './lib/wait.mjs';

const buildDir = process.env.ORVANE_BUILD_DIR;
assert.ok(buildDir, 'set ORVANE_BUILD_DIR to the build folder');
const program = path.join(buildDir, 'bin', 'orvane');

let work, browser, srv, page, mp3;
const pageErrors = [];

const audios = () => path.join(srv.startDir, 'temp', 'Audios');
// The folder's names as bytes, hidden files left out.
const storedBytes = () => readdirSync(audios(), { encoding: 'buffer' }).filter((n) => n[0] !== 0x2e);
const sel = (name) => `[data-name="${name}"]`;

async function click(target) {
  await page.click(target);
  await page.evaluate(() => window.App.idle());
}
async function selectRow(text) {
  await page.locator(`${sel('lsaudioFiles')} .orv-row`, { hasText: text }).click();
  await page.evaluate(() => window.App.idle());
}
const rows = () => page.$$eval(`${sel('lsaudioFiles')} .orv-row`, (r) => r.map((e) => e.textContent));
const toasts = () => page.$$eval('.orv-toast', (t) => t.map((e) => e.textContent));
const errorBoxes = () => page.$$eval('.orv-message.orv-error .orv-message-text', (t) => t.map((e) => e.textContent));
const soundTime = () => page.evaluate(() => {
  const a = document.querySelector('audio.orvane-sound');
  return a ? { time: a.currentTime, paused: a.paused, src: a.src } : null;
});

async function openPage() {
  await page.goto(`${srv.url}/`);
  await page.waitForSelector(sel('BtnGravar'));
  await click('.orv-tab:has-text("Audios")');
}

before(async () => {
  assert.ok(existsSync(program), `no program at ${program}`);
  work = mkdtempSync(path.join(os.tmpdir(), 'orvane-names-'));
  makeSineMp3(path.join(work, 'tone.mp3'), 4);
  mp3 = readFileSync(path.join(work, 'tone.mp3'));
  srv = await startServer({ program });
  browser = await launchChromium({});
  page = await browser.context.newPage();
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await openPage();
});

after(async () => {
  await browser?.close();
  const code = await srv?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
  assert.deepEqual(pageErrors, [], 'no script errors in the page');
  assert.equal(code, 0, 'the program ends cleanly');
});

test('hand-copied names that are not plain text list, play and delete from their rows', async () => {
  const files = [
    { bytes: Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(' bad.mp3')]), shown: '\\xFF\\xFE bad.mp3',
      src: /\/Audios\/%FF%FE%20bad\.mp3$/ },
    { bytes: Buffer.from('x\u202Egpm.mp3'), shown: 'x\\u202Egpm.mp3', src: /\/Audios\/x%E2%80%AEgpm\.mp3$/ },
  ];
  for (const f of files) writeFileSync(Buffer.concat([Buffer.from(audios() + '/'), f.bytes]), mp3);
  await click(sel('Button1'));
  assert.deepEqual((await rows()).sort(), files.map((f) => f.shown).sort());

  for (const f of files) {
    await selectRow(f.shown);
    assert.ok(!(await toasts()).includes('The list has changed'), f.shown);
    await click(sel('btnPlay'));
    const s = await until(`${f.shown} plays`, async () => {
      const t = await soundTime();
      return t && !t.paused && t.time > 0.2 ? t : null;
    });
    assert.match(s.src, f.src);
    await click(sel('btnStop'));

    await selectRow(f.shown);
    await click(sel('btnDelete'));
    assert.ok(!storedBytes().some((n) => n.equals(f.bytes)), `${f.shown} is deleted`);
    assert.ok(!(await rows()).includes(f.shown));
  }
  assert.deepEqual(storedBytes(), []);
  assert.deepEqual(await errorBoxes(), []);
});

test('uploads under names that are not plain text are refused, with a console line each', async () => {
  const cases = [
    ['a\u202Egpm.mp3', 'upload of "a\\u202Egpm.mp3" refused: the name holds a direction mark or U+FEFF'],
    ['b\u0085.mp3', 'upload of "b\\u0085.mp3" refused: the name holds a control character'],
    ['\uFEFFc.mp3', 'upload of "\\uFEFFc.mp3" refused: the name holds a direction mark or U+FEFF'],
  ];
  for (const [name, line] of cases) {
    await openPage();
    await click(sel('btnMp3Upload'));
    await page.setInputFiles('.orv-upload input.orv-file', { name, mimeType: 'audio/mpeg', buffer: mp3 });
    await page.click('.orv-upload .orv-primary');
    await page.waitForSelector('.orv-upload .orv-error-text');
    assert.match(await page.locator('.orv-upload .orv-upload-status').innerText(), /Upload Error/);
    assert.deepEqual(storedBytes(), [], name);
    await until(`the console line for ${JSON.stringify(name)}`, () => srv.output().includes(line));
  }
});
