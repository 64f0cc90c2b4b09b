// The web framework layer in a real browser, against a small program with test forms
// (tests/browser/framework-app).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchChromium } from './lib/chromium.mjs';
import { startServer } from './lib/server.mjs';
import { until } from './lib/wait.mjs';

const buildDir = process.env.ORVANE_BUILD_DIR;
assert.ok(buildDir, 'set ORVANE_BUILD_DIR to the build folder');
const program = path.join(buildDir, 'bin', 'orvane_framework_test_app');

const downloadBytes = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 7 + 3) & 255));

// Scripts the pages load after the runtime (the server module's custom files).
function prepare(startDir) {
  mkdirSync(path.join(startDir, 'files'), { recursive: true });
  writeFileSync(path.join(startDir, 'files', 'page-probe.js'), 'window.pageProbe = window.App && App.kind;\n');
  writeFileSync(path.join(startDir, 'files', 'frame-probe.js'),
    "document.getElementById('where').textContent = location.pathname;\n" +
    "parent.App.ajaxEvent('frame', 'hello', { x: 'from frame' });\n");
  writeFileSync(path.join(startDir, 'files', 'download.bin'), downloadBytes);
}

describe('web framework layer', () => {
  // The program's own idle timeout: a page busy for seconds (a large file being chosen) keeps its
  // session. Only the expiry test runs a server of its own with a short one.
  let srv, browser, scratch;
  before(async () => {
    scratch = mkdtempSync(path.join(tmpdir(), 'orvane-fw-'));
    srv = await startServer({ program, tls: false, prepare });
    browser = await launchChromium({ contextOptions: { acceptDownloads: true } });
  });
  after(async () => {
    await browser?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
    const code = await srv?.stop();
    assert.equal(code, 0, 'the program ends cleanly on SIGTERM');
  });

  async function openDesktop(server = srv) {
    const page = await browser.context.newPage();
    await page.goto(server.url + '/');
    await page.waitForFunction(() => window.App && document.querySelector('[data-name=btnInc]'));
    return page;
  }
  const caption = (page, name) => page.locator(`[data-name=${name}]`).innerText();

  test('the page renders, clicks reach the server and changes show', async () => {
    const page = await openDesktop();
    assert.equal(await page.evaluate(() => window.pageProbe), 'desktop', 'custom files load after the runtime');
    assert.equal(await page.locator('.orv-form-title').innerText(), 'Framework test shown');
    assert.equal(await page.locator('[data-name=btnInc]').getAttribute('title'), 'Add one');
    for (let i = 0; i < 3; i++) await page.click('[data-name=btnInc]');
    await page.waitForFunction(() => document.querySelector('[data-name=lbCount]').textContent === '3');
    await page.close();
  });

  test('events arrive in the order the page raised them', async () => {
    const page = await openDesktop();
    await page.evaluate(async () => {
      const all = [];
      for (let i = 0; i < 25; i++) all.push(App.ajaxEvent('lsLog', 'n', { v: String(i) }));
      await Promise.all(all);
    });
    const rows = await page.locator('[data-name=lsLog] .orv-row').allInnerTexts();
    assert.deepEqual(rows, Array.from({ length: 25 }, (_, i) => String(i)));
    // A row click sends the selection with the event.
    await page.click('[data-name=lsLog] .orv-row >> nth=4');
    await page.waitForFunction(() => document.querySelector('[data-name=lbCount]').textContent === 'row 4');
    await page.close();
  });

  test('a failed request shows the connection texts and is retried without running twice', async () => {
    const page = await openDesktop();
    let calls = 0;
    await page.route('**/_/event*', async (route) => {
      calls++;
      if (calls === 1) return route.abort('connectionreset');          // never reached the server
      if (calls === 2) { await route.fetch(); return route.abort('connectionreset'); }  // reply lost
      return route.continue();
    });
    const seen = [];
    await page.exposeFunction('noteStatus', (t) => seen.push(t));
    await page.evaluate(() => new MutationObserver(() => window.noteStatus(document.querySelector('.orv-status').textContent))
      .observe(document.querySelector('.orv-status'), { childList: true, characterData: true, subtree: true }));
    await page.click('[data-name=btnInc]');
    await page.evaluate(() => App.idle());
    assert.equal(await caption(page, 'lbCount'), '1', 'the click ran once');
    assert.ok(seen.includes('Connection Error') && seen.includes('Retrying...'), JSON.stringify(seen));
    assert.equal(await page.locator('.orv-status').isVisible(), false);
    // No answer for a while: the event is sent until one comes, and the next one waits behind it.
    await page.unroute('**/_/event*');
    let down = true;
    const sent = [];
    await page.route('**/_/event*', (route) => {
      if (!down) return route.continue();
      sent.push(route.request().postDataJSON());
      return route.abort('internetdisconnected');
    });
    await page.click('[data-name=btnInc]');
    await page.click('[data-name=btnInc]');
    await until('the first click sent three times', () => sent.length >= 3, 30000);
    assert.ok(sent.every((b) => b.n === sent[0].n && b.q === sent[0].q),
      `only the first click goes out, the same each time: ${JSON.stringify(sent.map((b) => [b.q, b.n]))}`);
    assert.equal(await caption(page, 'lbCount'), '1');
    assert.equal(await page.locator('.orv-status').isVisible(), true, 'the connection texts show');
    down = false;
    await page.evaluate(() => App.idle());
    assert.equal(await caption(page, 'lbCount'), '3', 'each click ran once, in order');
    assert.equal(await page.locator('.orv-status').isVisible(), false);
    await page.close();
  });

  test('a reply the server no longer holds: the event does not run again, and the next one brings the state back', async () => {
    const page = await openDesktop();
    let armed = 0, seq = 0, moved = false;
    await page.route('**/_/event*', async (route) => {
      if (!route.request().postData().includes('"c":"btnArm"')) return route.continue();
      if (armed++ === 0) {
        seq = route.request().postDataJSON().q;
        await route.fetch();  // the server runs it and replies; the page never sees the reply
      }
      if (!moved) return route.abort('connectionreset');
      return route.continue();
    });
    await page.click('[data-name=btnArm]');
    await page.waitForFunction(() => document.querySelector('.orv-status').textContent !== '');
    // Meanwhile another event took the next number (a second sender of the session): the server
    // holds that one's reply now.
    assert.equal(await page.evaluate((q) => fetch('/_/event?s=' + encodeURIComponent(App.session), {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ s: App.session, q, n: 'othersender', c: 'lbCount', e: 'noop', b: false, p: {} }),
    }).then((r) => r.status), seq + 1), 200, 'the other sender took the next number');
    moved = true;
    await page.evaluate(() => App.idle());
    assert.ok(armed > 1, 'the page sent the event again');
    assert.equal(await page.locator('[data-name=btnOff]').isDisabled(), true, 'the page missed the change');
    await page.unroute('**/_/event*');
    await page.click('[data-name=btnInc]');
    await page.waitForFunction(() => document.querySelector('[data-name=lbCount]').textContent === '1');
    assert.equal(await page.locator('[data-name=btnOff]').isDisabled(), false);
    assert.deepEqual(await page.locator('[data-name=lsLog] .orv-row').allInnerTexts(), ['armed']);
    // The usual replies again: the Off button now runs its handler.
    await page.click('[data-name=btnOff]');
    await page.waitForFunction(() => document.querySelector('[data-name=lbCount]').textContent === 'BROKEN');
    await page.close();
  });

  test('a busy server is waited for as long as it asks; a body too large is refused at once', async () => {
    const page = await openDesktop();
    let busy = 0;
    // More busy answers than the runtime's retries for failures: waiting is no failed attempt.
    await page.route('**/_/event*', (route) => {
      if (++busy > 5) return route.continue();
      return route.fulfill({ status: 503, headers: { 'Retry-After': '1' }, body: 'busy' });
    });
    const started = Date.now();
    await page.click('[data-name=btnInc]');
    await page.evaluate(() => App.idle());
    assert.equal(await caption(page, 'lbCount'), '1', 'the click ran once, after the busy answers');
    assert.ok(Date.now() - started >= 4500, 'each busy answer was waited out');
    await page.unroute('**/_/event*');
    await page.route('**/_/event*', (route) => route.fulfill({ status: 413, body: 'Request body too large' }));
    const status = await page.evaluate(() => App.ajaxEvent('btnInc', 'x', {}).then(() => 'ok', (e) => e.status));
    assert.equal(status, 413);
    await page.unroute('**/_/event*');
    await page.close();
  });

  test("a disabled button's events never reach its handlers", async () => {
    const page = await openDesktop();
    assert.equal(await page.locator('[data-name=btnOff]').isDisabled(), true);
    const reply = await page.evaluate(() => App.ajaxEvent('btnOff', 'click', {}));
    assert.equal(reply.dropped, true);
    await page.evaluate(() => document.querySelector('[data-name=btnOff]').click());
    await page.evaluate(() => App.idle());
    assert.equal(await caption(page, 'lbCount'), '0');
    await page.close();
  });

  test('an enabled timer ticks about once a second', async () => {
    const page = await openDesktop();
    await page.click('[data-name=btnTimer]');
    const t0 = Date.now();
    await page.waitForFunction(() => document.querySelector('[data-name=lbTicks]').textContent === 'ticks 3',
      null, { timeout: 10000 });
    const elapsed = Date.now() - t0;
    assert.ok(elapsed > 2500 && elapsed < 5000, `3 ticks took ${elapsed} ms`);
    await page.click('[data-name=btnTimer]');
    await page.evaluate(() => App.idle());
    const stopped = await caption(page, 'lbTicks');
    // The pause is what is tested: a running timer would tick in it.
    await page.waitForTimeout(1500);
    assert.equal(await caption(page, 'lbTicks'), stopped, 'no ticks after the timer is disabled');
    await page.close();
  });

  test('an upload shows its dialog and progress and lands under its own name', async () => {
    const page = await openDesktop();
    const uploads = path.join(srv.startDir, 'uploads');
    mkdirSync(uploads, { recursive: true });
    writeFileSync(path.join(uploads, 'song.mp3'), 'old content');
    await page.click('[data-name=btnUpload]');
    await page.waitForSelector('.orv-upload');
    assert.equal(await page.locator('.orv-upload .orv-modal-title').innerText(), 'Upload a file');
    assert.equal(await page.locator('.orv-upload input[type=file]').getAttribute('accept'), 'audio/*');
    // By path: a buffer would be decoded on the page's main thread, stalling it for seconds.
    const big = Buffer.alloc(12 << 20, 0x41);
    mkdirSync(path.join(scratch, 'big'));
    const bigFile = path.join(scratch, 'big', 'song.mp3');
    writeFileSync(bigFile, big);
    await page.setInputFiles('.orv-upload input[type=file]', bigFile);
    await page.evaluate(() => {
      window.progress = [];
      const fill = document.querySelector('.orv-upload .orv-progress-fill');
      new MutationObserver(() => window.progress.push(fill.style.width)).observe(fill, { attributes: true });
    });
    await page.click('.orv-upload .orv-primary');
    await page.waitForSelector('.orv-toast:has-text("Uploaded")');
    const progress = await page.evaluate(() => window.progress.map(parseFloat));
    assert.ok(progress.length > 0 && progress.at(-1) === 100, `progress ${progress}`);
    assert.deepEqual(progress, [...progress].sort((a, b) => a - b), 'progress only grows');
    assert.equal(await page.locator('.orv-upload').count(), 0, 'the dialog closes');
    assert.equal(readFileSync(path.join(uploads, 'song.mp3')).length, big.length);
    assert.deepEqual(readdirSync(uploads), ['song.mp3'], 'no temporary file is left');

    // A name that is no plain file name is refused in the dialog and stores nothing.
    await page.click('[data-name=btnUpload]');
    await page.setInputFiles('.orv-upload input[type=file]', { name: '..', mimeType: 'audio/mpeg', buffer: Buffer.from('x') });
    await page.click('.orv-upload .orv-primary');
    await page.waitForSelector('.orv-upload .orv-error-text');
    assert.match(await page.locator('.orv-upload .orv-upload-status').innerText(), /Upload Error/);
    assert.deepEqual(readdirSync(uploads), ['song.mp3']);
    await page.close();
  });

  test('an upload dialog asked for again replaces the open one, which the server no longer takes', async () => {
    const page = await openDesktop();
    const uploads = path.join(srv.startDir, 'uploads');
    await page.click('[data-name=btnUpload]');
    await page.waitForSelector('.orv-upload');
    await page.setInputFiles('.orv-upload input[type=file]', { name: 'first.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('first') });
    const before = await page.evaluateHandle(() => document.querySelector('.orv-upload'));
    // The dialog covers the button: the click comes from a script.
    await page.evaluate(() => document.querySelector('[data-name=btnUpload]').click());
    await page.evaluate(() => App.idle());
    assert.equal(await page.locator('.orv-upload').count(), 1, 'one dialog');
    assert.equal(await page.locator('.orv-modal-back').count(), 1, 'one backdrop');
    assert.equal(await page.evaluate((old) => old.isConnected, before), false, 'the old dialog went');
    assert.equal(await page.locator('.orv-upload .orv-file-name').innerText(), '', 'a fresh dialog');
    await page.setInputFiles('.orv-upload input[type=file]', { name: 'second.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('second') });
    await page.click('.orv-upload .orv-primary');
    await page.waitForSelector('.orv-toast:has-text("Uploaded")');
    assert.equal(await page.locator('.orv-upload').count(), 0, 'the dialog closes');
    assert.equal(readFileSync(path.join(uploads, 'second.mp3'), 'utf8'), 'second');
    assert.ok(!readdirSync(uploads).includes('first.mp3'));
    await page.close();
  });

  test('a download gives the same bytes under the given name', async () => {
    const page = await openDesktop();
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-name=btnDownload]')]);
    assert.match(download.suggestedFilename(), /^dä t.?\.bin$/);
    const file = await download.path();
    assert.ok(readFileSync(file).equals(downloadBytes));
    await page.close();
  });

  test("a handler's exception shows its message and the session lives on", async () => {
    const page = await openDesktop();
    await page.click('[data-name=btnFail]');
    await page.waitForSelector('.orv-message.orv-error');
    assert.equal(await page.locator('.orv-message-text').innerText(), 'Deliberate failure');
    assert.equal(await page.evaluate(() => window.beforeFailure), true, 'what ran before the exception is kept');
    await page.click('.orv-message .orv-button');
    await page.click('[data-name=btnInc]');
    await page.waitForFunction(() => document.querySelector('[data-name=lbCount]').textContent === '1');
    await page.close();
  });

  test('a prompt answers through its callback with a wait mask', async () => {
    const page = await openDesktop();
    await page.click('[data-name=btnPrompt]');
    await page.waitForSelector('.orv-prompt');
    assert.equal(await page.locator('.orv-prompt-text').innerText(), 'Define new name');
    assert.equal(await page.locator('.orv-prompt input').inputValue(), 'old.mp3');
    await page.fill('.orv-prompt input', 'new name.mp3');
    const t0 = Date.now();
    await page.click('.orv-prompt .orv-primary');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.orv-mask')).display === 'block');
    await page.waitForFunction(() => document.querySelector('[data-name=lbCount]').textContent === 'answer 1 new name.mp3');
    assert.ok(Date.now() - t0 >= 1400, 'the held reply arrives after the pause');
    await page.close();
  });

  test('an open page keeps its session; a silent one ends and gets the invalid-session page', async () => {
    const short = await startServer({ program, tls: false, prepare, env: { ORVANE_SESSION_TIMEOUT: '3' } });
    let page;
    try {
      page = await openDesktop(short);
      // The pause is what is tested: the keep-alive holds the session past its 3 s idle timeout.
      await page.waitForTimeout(4500);
      await page.click('[data-name=btnInc]');
      await page.waitForFunction(() => document.querySelector('[data-name=lbCount]').textContent === '1');
      // Without its keep-alive (as when the page is closed) the session ends. A download address
      // tells whether the session is still there without counting as the page being seen: an
      // unknown download of a live session is a plain text, of an ended one the session page.
      await page.route('**/_/ping*', (route) => route.abort());
      const probe = `${short.url}/_/download/${await page.evaluate(() => App.session)}/none`;
      const sessionGone = async () => (await fetch(probe)).headers.get('content-type').startsWith('text/html');
      assert.equal(await sessionGone(), false, 'the probe sees the live session');
      await until('the silent session to end', sessionGone, 30000);
      await page.evaluate(() => App.ajaxEvent('btnInc', 'click', {}).catch(() => {}));
      await page.waitForFunction(() => !window.App || document.body.textContent.includes('Invalid session'));
      assert.match(await page.content(), /Invalid session/);
    } finally {
      await page?.close();
      assert.equal(await short.stop(), 0);
    }
  });

  test('a phone on "/" lands on "/m", whose frame scripts raise events', async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 390, height: 700 });
    await page.setExtraHTTPHeaders({ 'User-Agent': 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Mobile/15E148' });
    await page.goto(srv.url + '/');
    assert.equal(new URL(page.url()).pathname, '/m');
    await page.waitForFunction(() => window.App && App.kind === 'mobile');
    // The frame's relative script address resolved at the site root and reached parent.App.
    await page.waitForFunction(() => document.querySelector('.orv-form-title').textContent === 'frame hello from frame');
    // Gestures: the row becomes current first; only side swipes reach OnSwipe.
    await page.click('[data-name=list] .orv-row >> nth=1');
    await page.waitForSelector('.orv-toast:has-text("tap two.mp3")');
    const row = await page.locator('[data-name=list] .orv-row >> nth=2').boundingBox();
    await page.mouse.move(row.x + 200, row.y + row.height / 2);
    await page.mouse.down();
    await page.mouse.move(row.x + 60, row.y + row.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.waitForSelector('.orv-toast:has-text("swipe three.mp3")');
    await page.waitForSelector('.orv-toast:has-text("ajax swipe left")');
    // An upward swipe reaches only OnAjaxEvent.
    const first = await page.locator('[data-name=list] .orv-row >> nth=0').boundingBox();
    const second = await page.locator('[data-name=list] .orv-row >> nth=1').boundingBox();
    await page.mouse.move(second.x + 100, second.y + second.height - 2);
    await page.mouse.down();
    await page.mouse.move(second.x + 100, first.y + 2, { steps: 5 });
    await page.mouse.up();
    await page.waitForSelector('.orv-toast:has-text("ajax swipe up")');
    assert.equal(await page.locator('.orv-toast:has-text("swipe two.mp3")').count(), 0);
    // A long press and a double tap.
    await page.mouse.move(first.x + 100, first.y + first.height / 2);
    await page.mouse.down();
    await page.waitForSelector('.orv-toast:has-text("hold one.mp3")');
    await page.mouse.up();
    await page.dblclick('[data-name=list] .orv-row >> nth=1');
    await page.waitForSelector('.orv-toast:has-text("double")');
    assert.equal(await page.locator('[data-name=list] .orv-row.orv-selected .orv-row-text').innerText(), 'two.mp3');
    assert.equal(await page.locator('[data-name=list].orv-striped.orv-disclosure').count(), 1);
    await page.close();
  });
});
