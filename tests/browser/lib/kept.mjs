// What a page with the recorder scripts (files/index.js) did with the takes the browser keeps:
// a test waits for the recorder's look at them instead of pausing and hoping it is done.
import { until } from './wait.mjs';

// An init script (page.addInitScript) that remembers the Promise of the recorder's look at the
// takes kept (OrvaneRecorder.recover) in window.recoverDone, in every frame.
export const WATCH_RECOVER = () => {
  let recorder;
  Object.defineProperty(window, 'OrvaneRecorder', {
    configurable: true,
    get() { return recorder; },
    set(r) {
      const recover = r.recover;
      r.recover = function (...args) { return (window.recoverDone = recover.apply(this, args)); };
      recorder = r;
    },
  });
};

// Waits until the recorder of `page`, in whichever frame it runs, has looked at the takes kept and
// delivered what it found; resolves with how many it sent.
export async function recovered(page, timeoutMs = 30000) {
  const frame = await until('the recorder to look at the takes kept', async () => {
    for (const f of page.frames()) {
      if (await f.evaluate(() => !!window.recoverDone).catch(() => false)) return f;
    }
    return null;
  }, timeoutMs);
  return frame.evaluate(() => window.recoverDone);
}

// The takes the recorder in `frame` keeps for its origin (IndexedDB), without their sound:
// [{ id, page, partial }].
export function keptTakes(frame) {
  return frame.evaluate(() => new Promise((resolve, reject) => {
    const open = indexedDB.open('orvane-recorder');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('takes')) { db.close(); resolve([]); return; }
      const all = db.transaction('takes').objectStore('takes').getAll();
      all.onerror = () => { db.close(); reject(all.error); };
      all.onsuccess = () => {
        db.close();
        resolve(all.result.map((t) => ({ id: t.id, page: t.page, partial: !!t.partial })));
      };
    };
  }));
}
