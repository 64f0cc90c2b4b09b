// The recorder pages in WebKit (the engine of Safari and of every iPhone browser): Debian's
// MiniBrowser over WebDriver with its mock microphone (lib/webkit.mjs). Only what differs by
// engine: a take kept in the browser while it records and sent, on the desktop page and on the
// phone page; a take interrupted by a server restart, sent by the next page; a keeping step the
// browser's storage never finishes; the phone rows' long press; the desktop buttons' labels.
// Each test has a MiniBrowser of its own: its storage starts empty and goes with it.
// Run: ORVANE_BUILD_DIR=<build folder> node --test tests/browser/webkit.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { probeAudio } from './lib/audio.mjs';
import { startServer } from './lib/server.mjs';
import { until } from './lib/wait.mjs';
import { IPHONE_UA, launchWebKit } from './lib/webkit.mjs';

const buildDir = process.env.ORVANE_BUILD_DIR;
assert.ok(buildDir, 'set ORVANE_BUILD_DIR to the build folder');
const program = path.join(buildDir, 'bin', 'orvane');
const LIMIT = { timeout: 150000 };

let webkit;

before(async () => {
  assert.ok(existsSync(program), `no program at ${program}`);
  webkit = await launchWebKit();
});

after(async () => {
  await webkit?.close();
});

const desktopFolder = (srv) => path.join(srv.startDir, 'temp', 'Audios');
const phoneFolder = (srv) => path.join(srv.startDir, 'Audios');
const recordings = (folder) => (existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.mp3')) : []);

// WebKit forwards no console: the page (and the phone page's frame) collect their own errors.
const PROBE = `
  const w = arguments[0] ? document.querySelector(arguments[0]).contentWindow : window;
  if (!w.__orvaneErrors) {
    const errors = w.__orvaneErrors = [];
    const error = w.console.error.bind(w.console);
    w.console.error = (...a) => { errors.push(a.map(String).join(' ')); error(...a); };
    w.addEventListener('error', (e) => errors.push('error: ' + e.message));
    w.addEventListener('unhandledrejection', (e) => errors.push('unhandled: ' + ((e.reason && e.reason.stack) || e.reason)));
  }`;
const ERRORS = `
  const w = arguments[0] ? document.querySelector(arguments[0]).contentWindow : window;
  return w.__orvaneErrors || [];`;

// What the origin's shelf holds: its takes (without their sound) and how many pieces; 'no answer'
// when the browser's storage does not answer within 15 s.
const SHELF = `
  const done = arguments[arguments.length - 1];
  const timer = setTimeout(() => done('no answer'), 15000);
  const open = indexedDB.open('orvane-recorder', 2);
  open.onupgradeneeded = () => {
    open.result.createObjectStore('takes', { keyPath: 'id' });
    open.result.createObjectStore('pieces', { keyPath: ['take', 'n'] });
  };
  open.onerror = () => { clearTimeout(timer); done('open failed: ' + open.error); };
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction(['takes', 'pieces']);
    const takes = tx.objectStore('takes').getAll();
    const pieces = tx.objectStore('pieces').count();
    tx.oncomplete = () => {
      clearTimeout(timer);
      db.close();
      done({ takes: takes.result.map((t) => ({ id: t.id, page: t.page, partial: !!t.partial, seconds: t.seconds })),
             pieces: pieces.result });
    };
    tx.onerror = tx.onabort = () => { clearTimeout(timer); db.close(); done('read failed: ' + tx.error); };
  };`;
const shelf = (s) => s.executeAsync(SHELF);

const messages = (s, frame = null) => s.execute(`
  const d = arguments[0] ? document.querySelector(arguments[0]).contentDocument : document;
  return [...d.querySelectorAll('.orvane-recorder-message-text')].map((m) => m.textContent);`, frame);

async function openDesktop(s, srv) {
  await s.goto(srv.url + '/');
  await until('the desktop form', () => s.execute('return !!document.querySelector(".orv-form") && !!window.OrvaneRecorder'));
  await s.execute(PROBE, null);
}

const FRAME = 'iframe.orv-frame';
async function openPhone(s, srv) {
  await s.goto(srv.url + '/m');
  await until('the phone recorder', () => s.execute(`
    const f = document.querySelector(arguments[0]);
    const w = f && f.contentWindow;
    return !!(w && w.OrvaneRecorder && w.OrvaneRecorder.page === 'mobile' && w.document.querySelector('button'));`, FRAME));
  await s.execute(PROBE, null);
  await s.execute(PROBE, FRAME);
}

// Recording, with at least one piece of the take on the shelf: the take as the shelf holds it.
async function recordUntilKept(s, minSeconds = 0) {
  await until('the recording', () => s.execute(`
    const f = document.querySelector(arguments[0]);
    return (f ? f.contentWindow : window).OrvaneRecorder.recording;`, FRAME));
  return until('a piece of the take on the shelf', async () => {
    const held = await shelf(s);
    assert.notEqual(held, 'no answer', 'the shelf answers while recording');
    const take = typeof held === 'object' && held.takes.find((t) => t.partial);
    return take && held.pieces > 0 && take.seconds >= minSeconds ? take : null;
  }, 30000);
}

// The shelf is empty again (and answers) once the server has the take.
async function assertShelfEmpty(s) {
  const held = await until('the shelf to empty', async () => {
    const now = await shelf(s);
    return now === 'no answer' || (now.takes.length === 0 && now.pieces === 0) ? now : null;
  }, 20000);
  assert.deepEqual(held, { takes: [], pieces: 0 }, 'the shelf answers, empty');
}

test('desktop page in WebKit: a take kept while it records, sent, and the shelf left empty', LIMIT, async (t) => {
  const srv = await startServer({ program });
  let s = null;
  try {
    s = await webkit.newSession({ label: t.name });
    await openDesktop(s, srv);
    await s.click('[data-name="BtnGravar"]');
    const kept = await recordUntilKept(s, 2);
    await s.click('[data-name="Audio"]');
    const files = await until('the take in the folder', () => {
      const f = recordings(desktopFolder(srv));
      return f.length ? f : null;
    }, 30000);
    await until('the acknowledgement', () => s.execute('return window.OrvaneRecorder.pending.length === 0'), 30000);
    assert.equal(files.length, 1);
    const { format, duration } = probeAudio(path.join(desktopFolder(srv), files[0]));
    assert.equal(format, 'mp3');
    assert.ok(duration >= kept.seconds, `${duration} s stored, ${kept.seconds} s kept while recording`);
    await assertShelfEmpty(s);
    assert.deepEqual(await messages(s), []);
    assert.deepEqual(await s.execute(ERRORS, null), []);
  } finally {
    await s?.close();
    assert.equal(await srv.stop(), 0, srv.output());
  }
});

test('phone page in WebKit: a take kept while it records, sent, its row marked saved, the shelf left empty', LIMIT, async (t) => {
  const srv = await startServer({ program });
  let s = null;
  try {
    s = await webkit.newSession({ userAgent: IPHONE_UA, label: t.name });
    await openPhone(s, srv);
    await s.frame(FRAME);
    await s.click('button');
    await s.frame(null);
    const kept = await recordUntilKept(s, 2);
    await s.frame(FRAME);
    await s.click('button');
    await s.frame(null);
    const files = await until('the take in the folder', () => {
      const f = recordings(phoneFolder(srv));
      return f.length ? f : null;
    }, 30000);
    assert.equal(files.length, 1);
    assert.ok(probeAudio(path.join(phoneFolder(srv), files[0])).duration >= kept.seconds);
    const item = await until('the playlist to say so', () => s.execute(`
      const li = document.querySelector(arguments[0]).contentDocument.querySelector('#playlist li');
      return li && /: saved$/.test(li.textContent) && li.textContent;`, FRAME), 30000);
    assert.match(item, /^Recording \d\d:\d\d:\d\d, \d+ s: saved$/);
    await until('the list to show it', () => s.execute(
      'return [...document.querySelectorAll(\'[data-name="lsaudioFiles"] .orv-row-text\')].map((r) => r.textContent)')
      .then((rows) => rows.includes(files[0])));
    await assertShelfEmpty(s);
    assert.deepEqual(await messages(s, FRAME), []);
    assert.deepEqual(await s.execute(ERRORS, null), []);
    assert.deepEqual(await s.execute(ERRORS, FRAME), []);
  } finally {
    await s?.close();
    assert.equal(await srv.stop(), 0, srv.output());
  }
});

// The server stops while the desktop page records and starts again on the same folder and port.
// The page, told its session ended, keeps the take; the page opened again sends that take, and
// says so only once the server has it.
test('desktop page in WebKit, server restarted while recording: the next page sends that take and says so truly', LIMIT, async (t) => {
  let srv = await startServer({ program });
  const folder = desktopFolder(srv);
  let s = null;
  try {
    s = await webkit.newSession({ label: t.name });
    await openDesktop(s, srv);
    await s.click('[data-name="BtnGravar"]');
    await recordUntilKept(s, 2);
    const kept = (await shelf(s)).takes.find((t) => t.partial);
    await srv.stop({ keep: true });
    srv = await startServer({ program, again: srv });
    await until('the session-ended page', () => s.execute('return !document.querySelector(".orv-form")'), 60000);
    assert.equal(recordings(folder).length, 0);
    assert.deepEqual(await s.execute(ERRORS, null), []);

    await openDesktop(s, srv);
    const told = await until('the page to tell', async () =>
      (await messages(s)).find((m) => /made earlier (was|were) sent|could not be sent/.test(m)), 60000);
    assert.equal(told, '1 recording made earlier was sent to the server.');
    const files = recordings(folder);
    assert.equal(files.length, 1, 'the interrupted take, once');
    // The whole take: what the page recorded after its last piece until it learnt that its
    // session ended (a second or more), not only the pieces kept while it recorded.
    const { duration } = probeAudio(path.join(folder, files[0]));
    t.diagnostic(`${duration} s stored, ${kept.seconds} s in pieces before the restart`);
    assert.ok(duration > kept.seconds + 0.5, `${duration} s stored, ${kept.seconds} s in pieces before the restart`);
    // The folder's journal names the take that arrived: the one interrupted.
    assert.match(readFileSync(path.join(folder, '.takes'), 'utf8'), new RegExp(`^${kept.id}\\b`, 'm'));
    await assertShelfEmpty(s);
    assert.deepEqual(await s.execute(ERRORS, null), []);
  } finally {
    await s?.close();
    assert.equal(await srv.stop(), 0, srv.output());
  }
});

// WebKit's storage refuses a Blob where it keeps a session like a private window, and has left
// that step neither finished nor aborted: the page wraps the shelf's put so that the finished take
// carries one. The page gives the step up, says the take is not kept, and sends it all the same.
test('desktop page in WebKit, the shelf never finishes keeping the take: the user told, the take sent', LIMIT, async (t) => {
  const srv = await startServer({ program });
  let s = null;
  try {
    s = await webkit.newSession({ label: t.name });
    await openDesktop(s, srv);
    await s.execute(`
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (value, key) {
        if (this.name === 'takes' && value && !value.partial) value = Object.assign({}, value, { refused: new Blob([new Uint8Array(64)]) });
        return key === undefined ? put.call(this, value) : put.call(this, value, key);
      };`);
    await s.click('[data-name="BtnGravar"]');
    await recordUntilKept(s);
    await s.click('[data-name="Audio"]');
    const told = await until('the page to tell', async () =>
      (await messages(s)).find((m) => m.includes('not kept in this browser')), 30000);
    assert.match(told, /^The recording started at \d\d:\d\d:\d\d is not kept in this browser \(.+\): if this page closes before the server has it, it is lost\.$/);
    await until('the take in the folder', () => recordings(desktopFolder(srv)).length === 1, 30000);
    await until('the acknowledgement', () => s.execute('return window.OrvaneRecorder.pending.length === 0'), 30000);
    assert.equal(await s.execute('return window.OrvaneRecorder.recording'), false);
    assert.deepEqual(await s.execute(ERRORS, null), []);
  } finally {
    await s?.close();
    assert.equal(await srv.stop(), 0, srv.output());
  }
});

// A finger on a row: a drag selects no text (WebKit reads only -webkit-user-select; on an iPhone
// a selection takes the press from the row), and a press held past 650 ms downloads the row.
test('phone rows in WebKit: a drag selects no text, a long press downloads the row\'s recording', LIMIT, async (t) => {
  const srv = await startServer({ program });
  let s = null;
  try {
    s = await webkit.newSession({ userAgent: IPHONE_UA, label: t.name });
    const folder = phoneFolder(srv);
    await openPhone(s, srv);
    await s.frame(FRAME);
    await s.click('button');
    await s.frame(null);
    await recordUntilKept(s);
    await s.frame(FRAME);
    await s.click('button');
    await s.frame(null);
    const name = await until('the row', () => s.execute(
      'const r = document.querySelector(\'[data-name="lsaudioFiles"] .orv-row-text\'); return r && r.textContent'), 30000);
    assert.equal(await s.execute(
      'return getComputedStyle(document.querySelector(\'[data-name="lsaudioFiles"] .orv-row\')).webkitUserSelect'), 'none');
    // The download is caught at the link the page clicks, so MiniBrowser saves nothing.
    await s.execute(`
      window.__downloads = [];
      document.addEventListener('click', (e) => {
        const a = e.target.closest && e.target.closest('a[download]');
        if (a) { e.preventDefault(); window.__downloads.push(a.href); }
      }, true);`);
    const row = await s.execute(`
      getSelection().removeAllRanges();
      const b = document.querySelector('[data-name="lsaudioFiles"] .orv-row').getBoundingClientRect();
      return { x: Math.round(b.left + 4), y: Math.round(b.top + b.height / 2) };`);

    // Less than a swipe (a swipe deletes), more than a tap.
    await s.pointer('touch', [
      { type: 'pointerMove', x: row.x, y: row.y, duration: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: row.x + 30, y: row.y, duration: 200 },
      { type: 'pointerUp', button: 0 },
    ]);
    assert.equal(await s.execute('return String(getSelection())'), '', 'no text selected');

    await s.pointer('touch', [
      { type: 'pointerMove', x: row.x, y: row.y, duration: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pause', duration: 1000 },
      { type: 'pointerUp', button: 0 },
    ]);
    const [address] = await until('the download', () => s.execute(
      'return window.__downloads.length ? window.__downloads : null'));
    assert.equal(await s.execute('return String(getSelection())'), '', 'no text selected');
    const digest = await s.executeAsync(`
      const done = arguments[arguments.length - 1];
      fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => crypto.subtle.digest('SHA-256', b))
        .then((d) => done([...new Uint8Array(d)].map((x) => x.toString(16).padStart(2, '0')).join('')),
              (err) => done('failed: ' + err));`, address);
    assert.equal(digest, createHash('sha256').update(readFileSync(path.join(folder, name))).digest('hex'),
      'the download holds the row\'s recording');
    assert.deepEqual(recordings(folder), [name], 'nothing deleted');
    assert.deepEqual(await s.execute(ERRORS, null), []);
  } finally {
    await s?.close();
    assert.equal(await srv.stop(), 0, srv.output());
  }
});

test('desktop page in WebKit: every button shows its whole label', LIMIT, async (t) => {
  const srv = await startServer({ program });
  let s = null;
  try {
    s = await webkit.newSession({ label: t.name });
    await openDesktop(s, srv);
    const clipped = [];
    for (const tab of ['Record', 'Audios']) {
      await s.execute('[...document.querySelectorAll(".orv-tab")].find((t) => t.textContent === arguments[0]).click()', tab);
      clipped.push(...await s.execute(`
        return [...document.querySelectorAll('.orv-form .orv-button')]
          .filter((b) => b.offsetParent && b.scrollWidth > b.clientWidth)
          .map((b) => b.textContent + ' ' + b.scrollWidth + '/' + b.clientWidth);`));
    }
    assert.deepEqual(clipped, []);
  } finally {
    await s?.close();
    assert.equal(await srv.stop(), 0, srv.output());
  }
});
