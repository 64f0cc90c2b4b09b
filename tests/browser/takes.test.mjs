// A take reaches the real program once, whatever happens to its replies, its session or the
// server on the way: replies lost, a server that stops between Stop and
// delivery or while the take records and starts again on the same folder, after which the
// reloaded page sends what the browser kept, and a lost Record reply with the network down for a
// while. Debian's Chromium with a fake microphone.
// Run: ORVANE_BUILD_DIR=<build folder> node --test tests/browser/takes.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeSineMp3, makeToneWav, probeAudio } from './lib/audio.mjs';
import { launchChromium } from './lib/chromium.mjs';
import { recovered, WATCH_RECOVER } from './lib/kept.mjs';
import { holdOrigin } from './lib/origin.mjs';
import { startServer } from './lib/server.mjs';
import { until } from './lib/wait.mjs';

const buildDir = process.env.ORVANE_BUILD_DIR;
assert.ok(buildDir, 'set ORVANE_BUILD_DIR to the build folder');
const program = path.join(buildDir, 'bin', 'orvane');

let work, browser;

before(async () => {
  assert.ok(existsSync(program), `no program at ${program}`);
  work = mkdtempSync(path.join(os.tmpdir(), 'orvane-takes-'));
  makeToneWav(path.join(work, 'tone.wav'), 240);
  browser = await launchChromium({ fakeAudio: path.join(work, 'tone.wav'), contextOptions: { acceptDownloads: true } });
});

after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A server the test restarts. The pages use `url`, an origin held for the whole test (what the
// browser keeps belongs to it); restart() stops the program (a killed one is only waited for) and
// starts it again on the same folder, moved into the new start folder, on the port the system
// gives: its old port may have gone to another process meanwhile.
async function restartable() {
  const s = { srv: await startServer({ program }) };
  const origin = await holdOrigin(s.srv);
  s.url = origin.url;
  s.restart = async () => {
    const old = s.srv;
    origin.to(null);
    await old.stop({ keep: true });
    s.srv = await startServer({
      program,
      prepare: (dir) => {
        rmSync(dir, { recursive: true, force: true });
        renameSync(old.startDir, dir);
      },
    });
    origin.to(s.srv);
  };
  s.stop = async () => {
    await origin.close();
    return s.srv.stop();
  };
  return s;
}

// The two recorder pages: where each keeps its recordings and how the user records one take.
const PAGES = {
  desktop: {
    address: '/',
    folder: (srv) => path.join(srv.startDir, 'temp', 'Audios'),
    recorder: (page) => page,
    async record(page) {
      await page.click('[data-name="BtnGravar"]');
      await page.waitForTimeout(1500);  // the take's length
      await page.click('[data-name="Audio"]');
    },
  },
  mobile: {
    address: '/m',
    folder: (srv) => path.join(srv.startDir, 'Audios'),
    recorder: (page) => page.frameLocator('iframe.orv-frame'),
    async record(page) {
      const button = page.frameLocator('iframe.orv-frame').locator('.container button');
      await button.click();
      await until('the recording', async () => (await button.textContent()).includes('Stop recording'));
      await page.waitForTimeout(1500);  // the take's length
      await button.click();
    },
  },
};

const recordings = (folder) => (existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.mp3')) : []);
const isAudio = (request) => request.method() === 'POST' && request.postDataJSON()?.e === 'audio';

async function openPage(srv, kind) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.addInitScript(WATCH_RECOVER);
  await page.goto(srv.url + PAGES[kind].address);
  await page.waitForSelector('.orv-form');
  if (kind === 'mobile') await PAGES.mobile.recorder(page).locator('.container button').waitFor();
  return { page, errors };
}

const message = (page, kind, text) =>
  PAGES[kind].recorder(page).locator('.orvane-recorder-message', { hasText: text });

test('the replies to a take lost again and again: the page sends it until one arrives, stored once, the usual answer', async () => {
  const srv = await startServer({ program });
  try {
    const { page, errors } = await openPage(srv, 'desktop');
    // Every send reaches the server, which stores the take on the first; the first three
    // replies are lost.
    let arrived = 0;
    await page.route('**/_/event*', async (route) => {
      if (!isAudio(route.request())) return route.continue();
      if (arrived++ >= 3) return route.continue();
      await route.fetch();
      return route.abort('connectionreset');
    });
    await PAGES.desktop.record(page);
    await until('the acknowledgement', () => arrived > 3 &&
      page.evaluate(() => window.OrvaneRecorder.pending.length === 0), 30000);
    await page.evaluate(() => window.App.idle());
    assert.equal(recordings(PAGES.desktop.folder(srv)).length, 1, 'no second copy');
    assert.ok((await page.locator('.orv-toast').allTextContents()).includes('Audio files saved at folder Audios'));
    assert.equal(await page.locator('[data-name="lsaudioFiles"] .orv-row').count(), 1);
    assert.equal(await page.locator('.orv-message.orv-error').count(), 0);
    assert.equal(await message(page, 'desktop', 'could not be sent').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    assert.equal(await srv.stop(), 0);
  }
});

// The server stops while the take is on its way, after storing it (the reply is lost) or before
// it arrives, and starts again on the same folder. The old page is told its session ended; the
// page opened again sends what the browser kept, once.
const restarts = [
  { kind: 'desktop', stored: true },
  { kind: 'desktop', stored: false },
  { kind: 'mobile', stored: true },
  { kind: 'mobile', stored: false },
];
for (const { kind, stored: storedFirst } of restarts) {
  test(`${kind} page, server restarted ${storedFirst ? 'after storing the take' : 'before the take arrived'}: stored once, the user told`, async () => {
    const server = await restartable();
    const stored = () => recordings(PAGES[kind].folder(server.srv));
    try {
      const { page, errors } = await openPage(server, kind);
      let restarted = null;
      await page.route('**/_/event*', async (route) => {
        if (!isAudio(route.request()) || restarted) return route.continue();
        restarted = (async () => {
          if (storedFirst) await route.fetch();
          await server.restart();
        })();
        await restarted;
        return route.abort('connectionrefused');
      });
      await PAGES[kind].record(page);
      await until('the restart', () => restarted !== null);
      await restarted;
      assert.equal(stored().length, storedFirst ? 1 : 0);
      // The page's next send meets the new server, which knows no such session.
      await page.locator('.orv-form').waitFor({ state: 'detached', timeout: 60000 });
      await page.unroute('**/_/event*');

      await page.goto(server.url + PAGES[kind].address);
      const told = message(page, kind, 'made earlier was sent to the server');
      await told.waitFor({ timeout: 30000 });
      assert.equal(stored().length, 1, 'stored once');
      assert.equal(await message(page, kind, 'could not be sent').count(), 0);

      // Nothing is left in the browser: opening the page again sends nothing more.
      await page.reload();
      await page.waitForSelector('.orv-form');
      assert.equal(await recovered(page), 0, 'nothing sent again');
      assert.equal(await message(page, kind, 'made earlier').count(), 0);
      assert.equal(stored().length, 1);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      assert.equal(await server.stop(), 0, server.srv.output());
    }
  });
}

// The server stops (asked to, or killed) while a page records and starts again. The page, told
// its session ended, finishes the take in the browser; the page opened again sends it.
const STARTS = {
  desktop: async (page) => {
    await page.click('[data-name="BtnGravar"]');
    await until('the recording', () => page.evaluate(() => window.OrvaneRecorder.recording));
  },
  mobile: async (page) => {
    const button = PAGES.mobile.recorder(page).locator('.container button');
    await button.click();
    await until('the recording', async () => (await button.textContent()).includes('Stop recording'));
  },
};
for (const [kind, signal] of [['desktop', 'SIGTERM'], ['desktop', 'SIGKILL'], ['mobile', 'SIGKILL']]) {
  test(`${kind} page, server ended by ${signal} while recording: the take opened again is stored once, whole`, async (t) => {
    const server = await restartable();
    const folder = () => PAGES[kind].folder(server.srv);
    try {
      const { page, errors } = await openPage(server, kind);
      await STARTS[kind](page);
      const began = Date.now();
      await page.waitForTimeout(3000);  // recording when the server goes
      const recorded = (Date.now() - began) / 1000;
      if (signal === 'SIGKILL') server.srv.child.kill('SIGKILL');
      await server.restart();
      await page.locator('.orv-form').waitFor({ state: 'detached', timeout: 30000 });
      assert.equal(recordings(folder()).length, 0);

      await page.goto(server.url + PAGES[kind].address);
      await message(page, kind, 'made earlier was sent to the server').waitFor({ timeout: 30000 });
      const files = recordings(folder());
      assert.equal(files.length, 1, 'stored once');
      const { duration } = probeAudio(path.join(folder(), files[0]));
      t.diagnostic(`${duration} s stored of ${recorded} s recorded before the restart`);
      assert.ok(duration >= recorded, `${duration} s stored of ${recorded} s recorded before the restart`);
      await page.reload();
      await page.waitForSelector('.orv-form');
      assert.equal(await recovered(page), 0, 'nothing sent again');
      assert.equal(recordings(folder()).length, 1);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      assert.equal(await server.stop(), 0, server.srv.output());
    }
  });
}

// The server restarts while the browser still asks the user for the microphone, and the user
// allows it on the page told its session ended: that page records nothing and keeps nothing, so
// the next page has nothing to send (no empty take stored).
test('desktop page, server restarted while the browser asks for the microphone, allowed after: nothing kept or stored', async () => {
  const server = await restartable();
  try {
    const { page, errors } = await openPage(server, 'desktop');
    await page.addInitScript(() => {
      const md = navigator.mediaDevices;
      const original = md.getUserMedia.bind(md);
      window.openedTracks = [];
      md.getUserMedia = (c) => new Promise((resolve) => {
        window.allowMicrophone = () => resolve(original(c).then((stream) => {
          window.openedTracks.push(...stream.getTracks());
          return stream;
        }));
      });
      // The page's last words before it is replaced: window.keepDone once they are said.
      const watched = Object.getOwnPropertyDescriptor(window, 'OrvaneRecorder');
      Object.defineProperty(window, 'OrvaneRecorder', {
        configurable: true,
        get: watched.get,
        set(r) {
          const keep = r.keep;
          r.keep = function (...args) { return (window.keepDone = keep.apply(this, args)); };
          watched.set.call(window, r);
        },
      });
    });
    await page.reload();
    await page.waitForSelector('.orv-form');
    await page.click('[data-name="BtnGravar"]');
    await until('the browser to ask', () => page.evaluate(() => !!window.allowMicrophone));
    await server.restart();
    // The recording timer's next tick meets the new server.
    await page.locator('.orv-form').waitFor({ state: 'detached', timeout: 60000 });
    await page.evaluate(() => window.allowMicrophone());
    await page.evaluate(() => window.keepDone);
    await until('the microphone let go', () => page.evaluate(() =>
      window.openedTracks.length > 0 && window.openedTracks.every((t) => t.readyState === 'ended')));
    assert.equal(await page.evaluate(() => window.OrvaneRecorder.recording), false);

    await page.goto(server.url + PAGES.desktop.address);
    await page.waitForSelector('.orv-form');
    assert.equal(await recovered(page), 0, 'nothing was kept');
    assert.equal(await message(page, 'desktop', 'made earlier').count(), 0);
    assert.deepEqual(recordings(PAGES.desktop.folder(server.srv)), []);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    assert.equal(await server.stop(), 0, server.srv.output());
  }
});

// The server runs Record, its reply is lost and the network stays down for 7 s: the page sends
// the same event until an answer comes, so the recorder starts as the server said.
test('Record\'s reply lost and the network down 7 s: Record (if offered) and Stop store one take', async () => {
  const srv = await startServer({ program });
  const folder = PAGES.desktop.folder(srv);
  try {
    const { page, errors } = await openPage(srv, 'desktop');
    let downUntil = 0;
    await page.route('**/_/event*', async (route) => {
      const body = route.request().postDataJSON();
      if (Date.now() < downUntil) return route.abort('internetdisconnected');
      if (downUntil === 0 && body?.c === 'BtnGravar' && body?.e === 'click') {
        await route.fetch();  // the server runs the click; its answer never arrives
        downUntil = Date.now() + 7000;
        return route.abort('connectionreset');
      }
      return route.continue();
    });
    await page.click('[data-name="BtnGravar"]');
    await until('the outage', () => downUntil > 0);
    await page.waitForFunction(() => /Connection Error|Retrying/.test(document.querySelector('.orv-status').textContent));
    await until('the network back', () => Date.now() > downUntil, 10000);
    await page.evaluate(() => window.App.idle());

    if (await page.locator('[data-name="BtnGravar"]').isEnabled()) {
      await page.click('[data-name="BtnGravar"]');
      await page.evaluate(() => window.App.idle());
    }
    await page.waitForTimeout(1500);  // the take's length
    await page.click('[data-name="Audio"]');
    await until('one recording', () => recordings(folder).length === 1, 30000);
    await until('the acknowledgement', () => page.evaluate(() => window.OrvaneRecorder.pending.length === 0));
    await page.evaluate(() => window.App.idle());  // every event answered: a second copy would be stored by now
    assert.equal(recordings(folder).length, 1);
    assert.equal(await page.locator('.orv-status').isVisible(), false);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    assert.equal(await srv.stop(), 0, srv.output());
  }
});

// Takes in a row with a restart between: the old page does not know its session is gone until the
// user presses Record there; it is told (the session-ended page), quietly, and the page opened
// again records as before.
test('desktop page, a take, the server restarted, Record on the old page: told, and the next page stores the next take', async () => {
  const server = await restartable();
  const stored = () => recordings(PAGES.desktop.folder(server.srv));
  try {
    const { page, errors } = await openPage(server, 'desktop');
    await PAGES.desktop.record(page);
    await until('the first take', () => stored().length === 1, 30000);
    await until('the acknowledgement', () => page.evaluate(() => window.OrvaneRecorder.pending.length === 0));
    await server.restart();

    await page.click('[data-name="BtnGravar"]');
    await page.locator('.orv-form').waitFor({ state: 'detached', timeout: 30000 });
    assert.ok(await page.locator('h3.text-inverse').textContent(), 'the session-ended page');
    assert.deepEqual(errors, [], 'no page error');

    await page.goto(server.url + PAGES.desktop.address);
    await page.waitForSelector('.orv-form');
    await PAGES.desktop.record(page);
    await until('the second take', () => stored().length === 2, 30000);
    await until('the acknowledgement', () => page.evaluate(() => window.OrvaneRecorder.pending.length === 0));
    await page.evaluate(() => window.App.idle());  // every event answered: a third copy would be stored by now
    assert.equal(stored().length, 2);
    assert.equal(await recovered(page), 0, 'nothing was kept');
    assert.equal(await message(page, 'desktop', 'made earlier').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    assert.equal(await server.stop(), 0, server.srv.output());
  }
});

// The session-ended page refreshes by itself after 15 s. On the phone it must come back to the
// phone page: only a page of the same kind sends what the old one kept.
test('mobile page, server killed while recording: the session-ended page\'s own refresh sends the take', async () => {
  const server = await restartable();
  try {
    const { page, errors } = await openPage(server, 'mobile');
    await STARTS.mobile(page);
    await page.waitForTimeout(3000);  // recording when the server goes
    server.srv.child.kill('SIGKILL');
    await server.restart();
    await page.locator('.orv-form').waitFor({ state: 'detached', timeout: 30000 });

    // No click: the refresh alone opens the next page.
    await page.locator('.orv-form').waitFor({ timeout: 30000 });
    assert.equal(new URL(page.url()).pathname, '/m');
    await message(page, 'mobile', 'made earlier was sent to the server').waitFor({ timeout: 30000 });
    assert.equal(recordings(PAGES.mobile.folder(server.srv)).length, 1);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    assert.equal(await server.stop(), 0, server.srv.output());
  }
});

// Takes an earlier version of the page kept as Blobs (the pages now keep bytes): the next page
// still sends one, and offers one the server refused for its size to save, the same bytes.
for (const tooLarge of [false, true]) {
  test(`a take an earlier version kept as a Blob${tooLarge ? ', refused for its size,' : ''} is ${tooLarge ? 'saved' : 'sent'} whole`, async () => {
    const srv = await startServer({ program });
    const folder = PAGES.desktop.folder(srv);
    try {
      const mp3File = path.join(work, `kept-${tooLarge}.mp3`);
      makeSineMp3(mp3File, 3);
      const bytes = readFileSync(mp3File);
      const payload = Buffer.from('data:audio/mp3;base64,' + bytes.toString('base64')).toString('base64');
      const { page, errors } = await openPage(srv, 'desktop');
      await page.evaluate(({ bytes, payload, tooLarge }) => new Promise((resolve, reject) => {
        const open = indexedDB.open('orvane-recorder', 2);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction('takes', 'readwrite');
          tx.objectStore('takes').put({
            id: 'a0b1c2d3e4f5a6b7', page: 'desktop', blob: new Blob([new Uint8Array(bytes)], { type: 'audio/mpeg' }),
            payload, seconds: 3, sampleRate: 44100, startedAt: new Date(), tooLarge,
          });
          tx.oncomplete = () => { open.result.close(); resolve(); };
          tx.onerror = () => reject(tx.error);
        };
      }), { bytes: [...bytes], payload, tooLarge });
      await page.reload();
      await page.waitForSelector('.orv-form');
      if (tooLarge) {
        const offer = message(page, 'desktop', 'larger than the server accepts');
        const [download] = await Promise.all([page.waitForEvent('download'), offer.locator('button', { hasText: 'Save MP3' }).click()]);
        const saved = path.join(work, 'saved.mp3');
        await download.saveAs(saved);
        assert.ok(readFileSync(saved).equals(bytes), 'the same bytes');
        assert.equal(recordings(folder).length, 0);
      } else {
        await message(page, 'desktop', '1 recording made earlier was sent to the server.').waitFor({ timeout: 30000 });
        const files = recordings(folder);
        assert.equal(files.length, 1);
        assert.ok(readFileSync(path.join(folder, files[0])).equals(bytes), 'the same bytes');
      }
      // Sent or saved, it has left the shelf.
      await until('the shelf to empty', () => page.evaluate(() => new Promise((resolve) => {
        const open = indexedDB.open('orvane-recorder', 2);
        open.onsuccess = () => {
          const count = open.result.transaction('takes').objectStore('takes').count();
          count.onsuccess = () => { open.result.close(); resolve(count.result === 0); };
        };
      })));
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      assert.equal(await srv.stop(), 0, srv.output());
    }
  });
}
