// Microphone recording for the recorder pages, encoded to MP3 while it records.
//
//   getUserMedia -> AudioContext (the device's own rate) -> AudioWorklet "recorder-worklet.js"
//   (mono, ~4096-frame chunks) -> dedicated Worker "mp3-worker.js" (lamejs) -> Blob 'audio/mpeg'
//
// Globals for the server's statements: startRecording() and stopRecording(). The page scripts
// (appdesktop.js, appmobile.js) use window.OrvaneRecorder:
//   isSupported()          false where the page cannot reach a microphone (not a secure context)
//   unlock()               create/resume the AudioContext; call it from a user gesture
//   start()                Promise; rejects with an Error whose userMessage explains it to the user
//   stop()                 Promise of the finished take, or null when nothing was recording
//   halt()                 ends the capture now, for a Stop pressed in the page; the take waits for
//                          the stop() or stopRecording() that follows. A start still waiting for
//                          the microphone or the audio ends there (start() rejects, err.abandoned)
//   recording              true while the microphone is captured for a take
//   onTake                 called with each take that stopRecording() finishes
//   onEnded                called when the microphone ends by itself while recording (the capture
//                          has ended; the take waits as after halt())
//   deliver(take, send)    send(params) until its Promise resolves with a reply that holds no
//                          "error" or "dropped", retrying a rejection with a back-off; params are
//                          the "audio" event's { mp3file, takeid }. The take stays in `pending`
//                          until then, and on the page's shelf (IndexedDB) when `page` is set.
//                          A "Send again" the user presses later hands its Promise (true once the
//                          server has the take) to take.onResent
//   page                   the shelf's name for this kind of page ("desktop", "mobile"), or null;
//                          with a page, a take is kept on the shelf in pieces while it records
//                          (as bytes, never a Blob: see shelf); a step on the shelf is given up
//                          after config.keepTimeoutMs, and the user told the take is not kept
//   keep()                 Promise: ends the recording (or a start still waiting) and waits until
//                          every take of this page is on the shelf; for a page about to be
//                          replaced (its session ended)
//   recover(deliverOne)    hands each take an earlier page of this kind left on the shelf (a take
//                          its page could not finish is put together from its pieces) to
//                          deliverOne(take) (a Promise of true once delivered) and tells the user;
//                          a take refused for its size (413) is offered to save instead, and
//                          leaves the shelf once saved
//   showMessage(text, actions, tone), showError(err)
//   config                 { kbps, chunkFrames, retryBaseMs, retryMaxMs, maxAttempts, endTimeoutMs,
//                            pieceSeconds, startTimeoutMs }
// A take: { id, blob, payload, seconds, sampleRate, startedAt }; the id is the same on every send.
(function (global) {
  'use strict';

  var scriptUrl = (document.currentScript && document.currentScript.src) || location.href;
  function asset(name) { return new URL(name, scriptUrl).href; }

  var config = {
    kbps: 64,              // mono speech; keeps the "audio" event's payload small
    chunkFrames: 4096,
    retryBaseMs: 1000,     // first wait after a failed send; doubles each time
    retryMaxMs: 30000,
    maxAttempts: 10,       // about three minutes of trying before the user is asked
    endTimeoutMs: 3000,    // how long to wait for the audio thread's last chunk
    keepTimeoutMs: 5000,   // a step on the shelf that takes longer is given up
    pieceSeconds: 2,       // how much sound a closed or crashed page may lose of a take
    startTimeoutMs: 5000,  // how long the audio may take to start once the microphone is granted
  };

  var MESSAGES = {
    unsupported: 'Recording is not available on this page: the browser gives the microphone only to ' +
      'pages opened over HTTPS (or on this computer as localhost). Open the recorder with an https:// address.',
    noWorklet: 'Recording is not available in this browser: it lacks AudioWorklet. ' +
      'Use a current version of Chrome, Edge, Firefox or Safari.',
    refused: 'Microphone access was refused. Allow the microphone for this site in the browser, then try again.',
    notFound: 'No microphone was found. Connect a microphone, then try again.',
    busy: 'The microphone could not be started: another application may be using it.',
    failed: 'Recording could not start: ',
    encoder: 'The recording could not be encoded: ',
    nothing: 'Nothing was recorded: the microphone was not recording when Stop was pressed.',
    ended: 'The microphone stopped while recording (it was disconnected, or another application took ' +
      'it). The recording ends there; what was recorded is kept.',
    noAudio: 'Recording could not start: the browser\'s audio did not start within a few seconds (it may ' +
      'have no sound device). Check the sound settings, then try again.',
  };

  // ---- messages shown in the page -----------------------------------------------------------

  function messageBox() {
    var box = document.getElementById('orvane-recorder-messages');
    if (box) return box;
    box = document.createElement('div');
    box.id = 'orvane-recorder-messages';
    box.setAttribute('role', 'alert');
    box.style.cssText = 'position:fixed;top:8px;left:50%;transform:translateX(-50%);z-index:2147483000;' +
      'max-width:90%;font:14px/1.4 sans-serif;';
    (document.body || document.documentElement).appendChild(box);
    return box;
  }

  // actions: [{label, run}] shown as buttons; every message has a close button.
  // tone 'info' for news that is no fault.
  function showMessage(text, actions, tone) {
    var item = document.createElement('div');
    item.className = 'orvane-recorder-message';
    item.style.cssText = 'background:' + (tone === 'info' ? '#1f5f8b' : '#a61b1b') + ';color:#fff;padding:8px 12px;margin-bottom:6px;' +
      'border-radius:4px;box-shadow:0 2px 6px rgba(0,0,0,.4);text-align:left;';
    var p = document.createElement('span');
    p.className = 'orvane-recorder-message-text';
    p.textContent = text;
    item.appendChild(p);
    (actions || []).concat([{ label: 'Close', run: function () {} }]).forEach(function (a) {
      var b = document.createElement('button');
      b.type = 'button';
      b.textContent = a.label;
      b.style.cssText = 'margin-left:8px;color:#000;';
      b.addEventListener('click', function (event) {
        event.stopPropagation();
        item.remove();
        a.run();
      });
      item.appendChild(b);
    });
    messageBox().appendChild(item);
    return item;
  }

  function userError(message, cause) {
    var err = new Error(message);
    err.userMessage = message;
    err.cause = cause;
    return err;
  }

  function showError(err) {
    showMessage((err && err.userMessage) || (MESSAGES.failed + ((err && err.message) || err)));
  }

  // ---- capture ------------------------------------------------------------------------------

  function isSupported() {
    return !!(global.navigator && navigator.mediaDevices && navigator.mediaDevices.getUserMedia);
  }

  var ctx = null;            // one AudioContext per page, reused by every take
  var workletReady = null;   // Promise of the processor module loaded into ctx
  var session = null;        // the take being recorded
  var halted = [];           // takes whose capture ended before a stop claimed them (Stop pressed, microphone gone)
  var stoppedSinceStart = false;  // a take ended since the last start
  var spareStops = 0;        // stops to come for a take already stopping: they say nothing
  var starting = false;
  var abandonStart = null;   // while a start waits: Stop was pressed before the recording began
  var queue = Promise.resolve();  // start and stop run one after the other, in call order

  function context() {
    if (!ctx || ctx.state === 'closed') {
      var AC = global.AudioContext || global.webkitAudioContext;
      ctx = new AC();  // no sampleRate: the device's own rate avoids resampling and rate mismatches
      workletReady = null;
      ctx.addEventListener('statechange', function () {
        // iOS suspends or "interrupts" the context (calls, Siri); try to carry on.
        if (session && ctx.state !== 'running' && ctx.state !== 'closed') ctx.resume().catch(function () {});
      });
    }
    return ctx;
  }

  // Browsers start an AudioContext only from a user gesture (iOS insists); resuming it once from a
  // tap allows it to be resumed later from script, e.g. by a statement the server sends back.
  function unlock() {
    if (!(global.AudioContext || global.webkitAudioContext)) return;
    try {
      var c = context();
      if (c.state === 'running') return;
      c.resume().then(function () {
        if (!session && !starting && c.state === 'running') c.suspend().catch(function () {});
      }, function () {});
    } catch (err) { /* retried at the start of the recording */ }
  }

  function startError(err) {
    var name = err && err.name;
    if (name === 'NotAllowedError' || name === 'SecurityError' || name === 'PermissionDeniedError')
      return userError(MESSAGES.refused, err);
    if (name === 'NotFoundError' || name === 'OverconstrainedError' || name === 'DevicesNotFoundError')
      return userError(MESSAGES.notFound, err);
    if (name === 'NotReadableError' || name === 'TrackStartError' || name === 'AbortError')
      return userError(MESSAGES.busy, err);
    return userError(MESSAGES.failed + ((err && err.message) || err), err);
  }

  // Resolves true when `promise` settles within `ms`, false otherwise.
  function settlesWithin(promise, ms) {
    var timer = null;
    var late = new Promise(function (resolve) { timer = setTimeout(resolve, ms, false); });
    return Promise.race([promise.then(function () { return true; }, function () { return true; }), late])
      .then(function (settled) { clearTimeout(timer); return settled; });
  }

  async function doStart() {
    if (session) return;
    stoppedSinceStart = false;
    spareStops = 0;
    if (!isSupported()) throw userError(MESSAGES.unsupported);
    if (!global.AudioWorkletNode) throw userError(MESSAGES.noWorklet);
    starting = true;
    var stream = null;
    var worker = null;
    var s = null;
    // Stop may come while the user still answers the microphone question or the audio starts:
    // the start ends there, and a microphone granted later is let go at once.
    var stopped = false;
    var stopPressed = new Promise(function (resolve) {
      abandonStart = function () {
        if (stopped) { spareStops++; return; }
        stopped = true;
        stoppedSinceStart = true;  // a second Stop for this attempt says nothing
        resolve();
      };
    });
    function ifStopped() {
      if (!stopped) return;
      var err = new Error('Stop was pressed before the recording began');
      err.abandoned = true;
      throw err;
    }
    try {
      // Both calls before the first await, so that they still count as part of the user's gesture.
      var media = navigator.mediaDevices.getUserMedia({ audio: true });
      var c = context();
      var resumed = c.resume().catch(function () {});
      try { stream = await Promise.race([media, stopPressed]); } catch (err) { throw startError(err); }
      if (!stream) {
        media.then(function (late) { late.getTracks().forEach(function (t) { t.stop(); }); }, function () {});
        ifStopped();
      }
      // Without a sound device some browsers never settle resume(): the user hears why, instead of
      // a take that never comes. The limit starts once the user has granted the microphone.
      if (!(await settlesWithin(Promise.race([resumed, stopPressed]), config.startTimeoutMs))) {
        if (ctx === c) { ctx = null; workletReady = null; }  // the next try gets a fresh context
        c.close().catch(function () {});
        throw userError(MESSAGES.noAudio);
      }
      if (!workletReady) workletReady = c.audioWorklet.addModule(asset('recorder-worklet.js'));
      ifStopped();
      try { await workletReady; } catch (err) { workletReady = null; throw err; }
      ifStopped();

      worker = new Worker(asset('mp3-worker.js'));
      var channel = new MessageChannel();
      s = { id: takeId(), stream: stream, worker: worker, startedAt: new Date(), finishing: null,
                pieces: 0, kept: Promise.resolve() };
      holdTake(s);
      s.done = new Promise(function (resolve, reject) {
        worker.onmessage = function (event) {
          var m = event.data;
          if (m.type === 'piece') {
            keepPiece(s, m.bytes, m.frames / c.sampleRate, c.sampleRate);
          } else if (m.type === 'done') {
            resolve({ id: s.id, blob: m.blob, payload: m.payload, seconds: m.frames / m.sampleRate,
                      sampleRate: m.sampleRate, startedAt: s.startedAt });
          } else if (m.type === 'error') {
            reject(userError(MESSAGES.encoder + m.message));
          }
        };
        worker.onerror = function (event) {
          event.preventDefault();
          reject(userError(MESSAGES.encoder + (event.message || 'the encoder could not be loaded')));
        };
      });
      s.done.catch(function () {});  // handled by whoever stops the take
      worker.postMessage({ type: 'init', sampleRate: c.sampleRate, kbps: config.kbps, port: channel.port1,
                           pieceFrames: api.page ? Math.round(config.pieceSeconds * c.sampleRate) : 0 },
                         [channel.port1]);
      s.node = new AudioWorkletNode(c, 'orvane-recorder', {
        numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
        processorOptions: { chunkFrames: config.chunkFrames },
      });
      s.node.port.postMessage({ type: 'port', port: channel.port2 }, [channel.port2]);
      s.source = c.createMediaStreamSource(stream);
      s.source.connect(s.node);
      s.node.connect(c.destination);  // silent output; keeps the node pulled by the graph
      stream.getTracks().forEach(function (track) {
        track.addEventListener('ended', function () {
          if (session !== s || s.finishing) return;
          endCapture(s);
          showMessage(MESSAGES.ended);
          if (typeof api.onEnded === 'function') api.onEnded();
        });
      });
      session = s;
    } catch (err) {
      if (stream) stream.getTracks().forEach(function (t) { t.stop(); });
      if (worker) worker.terminate();
      if (s) s.release();  // nothing of it was kept yet: no await came between
      throw err.userMessage || err.abandoned ? err : userError(MESSAGES.failed + (err.message || err), err);
    } finally {
      starting = false;
      abandonStart = null;
    }
  }

  // Ends capture at once (the microphone indicator goes off) and resolves with the encoded take.
  function finish(s) {
    if (s.finishing) return s.finishing;
    s.node.port.postMessage({ type: 'stop' });
    s.stream.getTracks().forEach(function (t) { t.stop(); });
    var timer = setTimeout(function () { s.worker.postMessage({ type: 'end' }); }, config.endTimeoutMs);
    s.finishing = s.done.finally(function () {
      clearTimeout(timer);
      try { s.source.disconnect(); s.node.disconnect(); } catch (err) { /* already gone */ }
      s.worker.terminate();
      if (!session && !starting && ctx && ctx.state === 'running') ctx.suspend().catch(function () {});
    }).then(function (take) {
      // The whole take replaces its pieces on the shelf before anyone else may take it.
      if (api.page) {
        take.shelved = s.kept;
        shelve(take, true);
        take.shelved.then(s.release, s.release);
      } else {
        s.release();
      }
      return take;
    }, function (err) {
      s.release();  // the pieces stay: the next page sends what was recorded
      throw err;
    });
    return s.finishing;
  }

  function enqueue(step) {
    var run = queue.then(step);
    queue = run.catch(function () {});
    return run;
  }

  function start() { return enqueue(doStart); }

  // The microphone is let go at once; the take waits for the stop that claims it.
  function endCapture(s) {
    session = null;
    stoppedSinceStart = true;
    halted.push(s);
    finish(s);
  }

  // The take a stop ends: one whose capture ended already, else the one recording.
  function takeToStop() {
    if (halted.length) return halted.shift();
    var s = session;
    session = null;
    if (s) stoppedSinceStart = true;
    return s;
  }

  function stop() {
    return enqueue(function () {
      var s = takeToStop();
      return s ? { s: s } : null;
    }).then(function (held) { return held ? finish(held.s) : null; });
  }

  // Stop pressed in the page: the capture ends now, not when the server's stop arrives, which a
  // slow or broken network may hold up. A second Stop for a take already stopping is spare.
  function halt() {
    // A start still under way ends once this click's own handlers ran: the Stop reaches the
    // server before the news of the start that did not happen.
    if (starting) return sleep(0).then(function () { return abandonStart ? abandonStart() : halt(); });
    return enqueue(function () {
      if (session) endCapture(session);
      else if (stoppedSinceStart) spareStops++;
    });
  }

  // ---- the shelf: takes kept in the browser until a server has them -------------------------
  // A take outlives its page there: a session that ended or a server that restarted takes the
  // page, not the take. The next page of the same kind sends it (recover).

  // The same on every send of a take, so that the server stores it once.
  function takeId() {
    var c = global.crypto;
    if (c.randomUUID) return c.randomUUID();
    var bytes = c.getRandomValues(new Uint8Array(16));  // randomUUID needs a secure context
    return Array.prototype.map.call(bytes, function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
  }

  var shelfDb = null;
  // Runs work(takes, pieces) in one transaction over both stores; a Promise of the last request's
  // result. Rejects where the browser keeps nothing (no IndexedDB, private windows): the take then
  // lives in the page only. "takes": { id, page, bytes, payload, seconds, sampleRate, startedAt,
  // tooLarge } of a finished take (`blob` in place of `bytes` where an earlier version kept it),
  // { id, page, partial: true, seconds, sampleRate, startedAt, touched } of one being recorded;
  // "pieces": { take, n, bytes }, its MP3 in order. Only bytes go in: WebKit refuses Blobs in
  // sessions it keeps like private windows, and has left such a transaction neither finished nor
  // aborted, with every later one waiting behind it. So a step is also given up after
  // keepTimeoutMs: the page stops waiting on a store that does not answer.
  function shelf(mode, work) {
    var tx = null;
    var step = openShelf().then(function (db) {
      return new Promise(function (resolve, reject) {
        tx = db.transaction(['takes', 'pieces'], mode);
        var request;
        try {
          request = work(tx.objectStore('takes'), tx.objectStore('pieces'));
        } catch (err) {
          // What the work did before it threw must not commit alone (pieces deleted, no take).
          try { tx.abort(); } catch (e) { /* already ending */ }
          reject(err);
          return;
        }
        tx.oncomplete = function () { resolve(request && request.result); };
        tx.onerror = tx.onabort = function () { reject(tx.error || new Error('the step was aborted')); };
      });
    });
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () {
        try { if (tx) tx.abort(); } catch (err) { /* finished meanwhile */ }
        reject(new Error('the browser\'s storage did not answer'));
      }, config.keepTimeoutMs);
      step.then(function (result) { clearTimeout(timer); resolve(result); },
                function (err) { clearTimeout(timer); reject(err); });
    });
  }

  function openShelf() {
    if (!shelfDb) {
      shelfDb = new Promise(function (resolve, reject) {
        var open = global.indexedDB.open('orvane-recorder', 2);
        open.onupgradeneeded = function () {
          var db = open.result;
          if (!db.objectStoreNames.contains('takes')) db.createObjectStore('takes', { keyPath: 'id' });
          if (!db.objectStoreNames.contains('pieces')) db.createObjectStore('pieces', { keyPath: ['take', 'n'] });
        };
        open.onsuccess = function () {
          // A newer page wants to change the stores: let it, and open again on the next use.
          open.result.onversionchange = function () { open.result.close(); shelfDb = null; };
          resolve(open.result);
        };
        open.onerror = function () { reject(open.error); };
      });
      shelfDb.catch(function () { shelfDb = null; });
    }
    return shelfDb;
  }

  function piecesOf(id) { return IDBKeyRange.bound([id, 0], [id, Infinity]); }

  // The pieces of a take while it records; each write waits for the one before.
  function keepPiece(s, bytes, seconds, sampleRate) {
    if (!api.page) return;
    var n = s.pieces++;
    var record = { id: s.id, page: api.page, partial: true, seconds: seconds, sampleRate: sampleRate,
                   startedAt: s.startedAt, touched: Date.now() };
    s.kept = s.kept.then(function () {
      return shelf('readwrite', function (takes, pieces) {
        pieces.put({ take: s.id, n: n, bytes: bytes });
        return takes.put(record);
      });
    }).catch(function (err) { tellNotKept(s, err); });
  }

  // Once per take: the user learns that closing the page before the server has it loses it.
  var toldNotKept = {};
  function tellNotKept(take, err) {
    if (toldNotKept[take.id]) return;
    toldNotKept[take.id] = true;
    var t = take.startedAt;
    function two(n) { return (n < 10 ? '0' : '') + n; }
    showMessage('The recording started at ' + two(t.getHours()) + ':' + two(t.getMinutes()) + ':' +
      two(t.getSeconds()) + ' is not kept in this browser (' + ((err && err.message) || err || 'no answer') +
      '): if this page closes before the server has it, it is lost.');
  }

  // A take being recorded is its page's: a lock the browser lets go when the page goes, however
  // it goes. Without the lock API, a take untouched for a while counts as left.
  var kLeftAfterMs = 15000;
  function lockName(id) { return 'orvane-take-' + id; }
  function holdTake(s) {
    var letGo = null, done = false;
    s.release = function () { done = true; if (letGo) letGo(); };
    if (!api.page || !(global.navigator && navigator.locks)) return;
    navigator.locks.request(lockName(s.id), function () {
      return new Promise(function (resolve) { if (done) resolve(); else letGo = resolve; });
    }).catch(function () {});
  }
  function ifLeft(take, work) {
    if (global.navigator && navigator.locks) {
      return navigator.locks.request(lockName(take.id), { ifAvailable: true }, function (lock) {
        return lock ? work() : null;
      });
    }
    return Date.now() - (take.touched || 0) > kLeftAfterMs ? work() : Promise.resolve(null);
  }

  function mp3Payload(bytes) {
    var binary = '';
    for (var i = 0; i < bytes.length; i += 0x8000)
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa('data:audio/mp3;base64,' + btoa(binary));
  }

  // A take whose page ended while it recorded: its pieces become a whole take on the shelf.
  function assemble(partial) {
    return ifLeft(partial, function () {
      return shelf('readonly', function (takes, pieces) { return pieces.getAll(piecesOf(partial.id)); })
        .then(function (list) {
          list.sort(function (a, b) { return a.n - b.n; });
          var size = 0;
          list.forEach(function (p) { size += p.bytes.length; });
          if (size === 0) return null;
          var bytes = new Uint8Array(size), at = 0;
          list.forEach(function (p) { bytes.set(p.bytes, at); at += p.bytes.length; });
          var take = { id: partial.id, bytes: bytes, payload: mp3Payload(bytes),
                       seconds: partial.seconds, sampleRate: partial.sampleRate, startedAt: partial.startedAt };
          take.shelved = Promise.resolve();
          shelve(take, true);
          return take.shelved.then(function () { return take; });
        });
    }).catch(function () { return null; });
  }

  // The take's MP3 as bytes, the form it is kept in; as a Blob, the form it is saved from.
  function takeBytes(take) {
    if (take.bytes) return Promise.resolve(take.bytes);
    return take.blob.arrayBuffer().then(function (buffer) { return (take.bytes = new Uint8Array(buffer)); });
  }
  function takeBlob(take) {
    return take.blob || new Blob([take.bytes], { type: 'audio/mpeg' });
  }

  // Puts the take on the shelf once (in place of its pieces), or again when `changed` (refused
  // for its size). A step that fails leaves the pieces where they were and tells the user.
  function shelve(take, changed) {
    if (!api.page || (take.shelved && !changed)) return;
    var tooLarge = !!take.tooLarge;
    take.shelved = (take.shelved || Promise.resolve()).then(function () {
      return takeBytes(take);
    }).then(function (bytes) {
      var kept = { id: take.id, page: api.page, bytes: bytes, payload: take.payload, seconds: take.seconds,
                   sampleRate: take.sampleRate, startedAt: take.startedAt, tooLarge: tooLarge };
      return shelf('readwrite', function (takes, pieces) {
        pieces.delete(piecesOf(take.id));
        return takes.put(kept);
      });
    }).catch(function (err) { tellNotKept(take, err); });
  }

  function unshelve(take) {
    if (!take.shelved) return;
    take.shelved.then(function () {
      return shelf('readwrite', function (takes, pieces) {
        pieces.delete(piecesOf(take.id));
        return takes.delete(take.id);
      });
    }).catch(function () {});
  }

  function countText(n) { return n === 1 ? '1 recording' : n + ' recordings'; }

  function recover(deliverOne) {
    if (!api.page) return Promise.resolve(0);
    var page = api.page;
    return shelf('readonly', function (takes) { return takes.getAll(); }).then(function (all) {
      var left = all.filter(function (t) {
        return t.page === page && !pending.some(function (p) { return p.id === t.id; }) &&
          !(session && session.id === t.id) && !halted.some(function (s) { return s.id === t.id; });
      });
      return Promise.all(left.map(function (t) { return t.partial ? assemble(t) : t; }));
    }).then(function (left) {
      left = left.filter(Boolean);
      left.forEach(function (take) { if (!take.shelved) take.shelved = Promise.resolve(); });  // on the shelf already
      // No server takes these: they wait on the shelf until the user saves them.
      left = left.filter(function (take) {
        if (take.tooLarge) tellTooLarge(take);
        return !take.tooLarge;
      });
      if (left.length === 0) return 0;
      var note = showMessage(countText(left.length) + ' made earlier had not reached the server. ' +
        (left.length === 1 ? 'It is' : 'They are') + ' being sent now.', [], 'info');
      return Promise.all(left.map(deliverOne)).then(function (results) {
        var sent = results.filter(Boolean).length;
        note.querySelector('.orvane-recorder-message-text').textContent = sent === left.length
          ? countText(sent) + ' made earlier ' + (sent === 1 ? 'was' : 'were') + ' sent to the server.'
          : countText(left.length - sent) + ' made earlier could not be sent yet.';
        return sent;
      });
    }, function () { return 0; });
  }

  // ---- delivery -----------------------------------------------------------------------------

  var pending = [];                  // takes the server has not acknowledged yet
  var deliveries = Promise.resolve();  // one delivery at a time, oldest first

  function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }

  function takeLabel(take) {
    var t = take.startedAt;
    function two(n) { return (n < 10 ? '0' : '') + n; }
    return two(t.getHours()) + ':' + two(t.getMinutes()) + ':' + two(t.getSeconds()) +
      ' (' + Math.round(take.seconds) + ' s)';
  }

  function saveLocally(take) {
    var a = document.createElement('a');
    var t = take.startedAt;
    a.href = URL.createObjectURL(takeBlob(take));
    a.download = 'recording-' + t.getFullYear() + String(t.getMonth() + 1).padStart(2, '0') +
      String(t.getDate()).padStart(2, '0') + '-' + String(t.getHours()).padStart(2, '0') +
      String(t.getMinutes()).padStart(2, '0') + String(t.getSeconds()).padStart(2, '0') + '.mp3';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(a.href); }, 60000);
  }

  // The take is not lost: it stays until the user has saved it as an MP3 file.
  function tellTooLarge(take) {
    showMessage('The recording of ' + takeLabel(take) + ' is larger than the server accepts. ' +
      'It is kept in this browser: save it as an MP3 file.', [
      { label: 'Save MP3', run: function () { saveLocally(take); forget(take); } },
    ]);
  }

  function forget(take) {
    var i = pending.indexOf(take);
    if (i >= 0) pending.splice(i, 1);
    unshelve(take);
  }

  async function attempts(take, send) {
    for (var attempt = 1; ; attempt++) {
      if (closing) return false;  // the page is being replaced: the shelf keeps the take
      try {
        var reply = await send({ mp3file: take.payload, takeid: take.id });
        // An answer can still say the take was not kept (the write failed, or no handler ran):
        // the same answer would come again, so the user decides at once.
        if (reply && (reply.error || reply.dropped)) {
          attempt = config.maxAttempts;
          throw new Error(reply.error || 'the server did not take it');
        }
        forget(take);
        return true;
      } catch (err) {
        if (err && err.status === 413) {
          // Longer than the server takes: no resend can help, now or from a later page.
          take.tooLarge = true;
          shelve(take, true);
          tellTooLarge(take);
          return false;
        }
        if (closing) return false;
        if (attempt >= config.maxAttempts) {
          showMessage('The recording of ' + takeLabel(take) + ' could not be sent to the server (' +
            ((err && err.message) || err || 'no answer') + '). It is kept in this browser until it is sent.', [
            { label: 'Send again', run: function () {
              var sent = deliver(take, send, true);
              if (typeof take.onResent === 'function') take.onResent(sent);
            } },
            { label: 'Save MP3', run: function () { saveLocally(take); } },
          ]);
          return false;
        }
        await sleep(Math.min(config.retryMaxMs, config.retryBaseMs * Math.pow(2, attempt - 1)));
      }
    }
  }

  // Resolves true once the server has the take, false when the user has to decide.
  function deliver(take, send, again) {
    if (!again) {
      pending.push(take);
      shelve(take);
    }
    var run = deliveries.then(function () { return attempts(take, send); });
    deliveries = run.catch(function () {});
    return run;
  }

  // The page is about to be replaced: the recording ends, and every take of it is on the shelf.
  var closing = false;
  function keep() {
    closing = true;
    if (abandonStart) abandonStart();  // a microphone granted after this would record for no page
    var waits = pending.map(function (take) { return take.shelved; });
    halted.forEach(function (s) {
      waits.push(finish(s).then(function (take) { return take.shelved; }, function () {}));
    });
    return stop().then(function (take) {
      if (take) waits.push(take.shelved);
      return Promise.all(waits);
    }, function () { return Promise.all(waits); }).then(function () {});
  }

  global.addEventListener('beforeunload', function (event) {
    if (pending.length === 0 && !session && halted.length === 0) return;
    event.preventDefault();
    event.returnValue = '';  // leaving now would lose a recording
  });

  // ---- the statements the server sends ------------------------------------------------------

  var api = {
    config: config,
    messages: MESSAGES,
    isSupported: isSupported,
    unlock: unlock,
    start: start,
    stop: stop,
    halt: halt,
    deliver: deliver,
    recover: recover,
    keep: keep,
    page: null,
    showMessage: showMessage,
    showError: showError,
    saveLocally: saveLocally,
    onTake: null,
    onEnded: null,
    get recording() { return !!session; },
    get pending() { return pending.slice(); },
  };
  global.OrvaneRecorder = api;

  // Resolves true once recording, false when the start failed (the user has been told why).
  global.startRecording = function () {
    return start().then(function () { return true; }, function (err) {
      if (!err.abandoned) showError(err);  // a start Stop ended: the stop tells what was recorded
      return false;
    });
  };

  // The recorder has the last word on whether there is a take: a stop while nothing records
  // tells the user so, unless it is a second Stop for a take already stopping.
  global.stopRecording = function () {
    return enqueue(function () {
      var s = takeToStop();
      if (s) return { s: s };
      if (spareStops > 0) { spareStops--; return { spare: true }; }
      return {};
    }).then(function (held) {
      if (!held.s) {
        if (!held.spare) showMessage(MESSAGES.nothing);
        return null;
      }
      return finish(held.s).then(function (take) {
        if (typeof api.onTake === 'function') api.onTake(take);
        return take;
      });
    }).catch(function (err) { showError(err); return null; });
  };
})(window);
