// Mobile recorder frame: its own button starts and stops the recording. The page that holds the
// frame hears about it through its App: "start" and "stop" on the list "lsaudioFiles", then the
// finished take as "audio" on the frame "Audio" (retried until the server has it). Takes an
// earlier phone page left unsent are sent when the frame opens.
// Does nothing on the framework's own pages (they have window.App), only inside the frame.
(function () {
  'use strict';
  if (window.App) return;
  var host = null;
  try {
    if (window.parent !== window && window.parent.App) host = window.parent.App;
  } catch (err) { /* a parent from another origin is not ours */ }
  var R = window.OrvaneRecorder;
  if (!host || !R) return;
  R.page = 'mobile';

  var button = document.querySelector('button.btn-primary') || document.querySelector('button');
  if (!button) return;
  var label = button.querySelector('div') || button;
  var playlist = document.getElementById('playlist');
  var START = 'Start recording';
  var STOP = 'Stop recording';
  var state = 'idle';  // idle | starting | recording | stopping
  var wakeLock = null;

  function setLabel(text, recording) {
    label.textContent = text;
    button.classList.toggle('btn-danger', !!recording);
    button.classList.toggle('btn-primary', !recording);
  }

  // A locked screen ends the capture on phones: keep the screen on while recording.
  function holdScreen() {
    if (!navigator.wakeLock || wakeLock) return;
    navigator.wakeLock.request('screen').then(function (lock) {
      if (state === 'idle') { lock.release().catch(function () {}); return; }
      wakeLock = lock;
      lock.addEventListener('release', function () { if (wakeLock === lock) wakeLock = null; });
    }, function () { /* not granted: record anyway */ });
  }

  function releaseScreen() {
    if (wakeLock) { wakeLock.release().catch(function () {}); wakeLock = null; }
  }

  document.addEventListener('visibilitychange', function () {
    // The browser drops the lock while the page is hidden; take it again on return.
    if (document.visibilityState === 'visible' && (state === 'recording' || state === 'starting')) holdScreen();
  });

  function report(eventName) {
    return Promise.resolve()
      .then(function () { return host.ajaxEvent('lsaudioFiles', eventName, {}); })
      .catch(function (err) { console.warn('recorder: "' + eventName + '" not delivered', err); });
  }

  function addToPlaylist(take) {
    if (!playlist) return null;
    var item = document.createElement('li');
    item.style.color = '#ccc';
    var t = take.startedAt;
    item.dataset.label = 'Recording ' + String(t.getHours()).padStart(2, '0') + ':' +
      String(t.getMinutes()).padStart(2, '0') + ':' + String(t.getSeconds()).padStart(2, '0') +
      ', ' + Math.round(take.seconds) + ' s';
    item.textContent = item.dataset.label + ': sending...';
    playlist.appendChild(item);
    return item;
  }

  function deliverTake(take) {
    var item = addToPlaylist(take);
    function show(sent) {
      if (item) item.textContent = item.dataset.label + (sent ? ': saved' : ': not sent, kept in this browser');
    }
    // "Send again", pressed in the take's message.
    take.onResent = function (outcome) {
      if (item) item.textContent = item.dataset.label + ': sending...';
      outcome.then(show);
    };
    return R.deliver(take, function (params) {
      return host.ajaxEvent('Audio', 'audio', params);
    }).then(function (sent) {
      show(sent);
      return sent;
    });
  }

  function start() {
    state = 'starting';
    setLabel('Starting...', true);
    R.unlock();       // in the tap: iOS keeps the audio context suspended otherwise
    holdScreen();
    R.start().then(function () {
      state = 'recording';
      setLabel(STOP, true);
      report('start');
    }, function (err) {
      state = 'idle';
      releaseScreen();
      setLabel(START, false);
      if (!err.abandoned) R.showError(err);  // ended as the page goes: nothing to say
    });
  }

  function stop() {
    state = 'stopping';
    setLabel(START, false);
    releaseScreen();
    report('stop');
    R.stop().then(function (take) {
      state = 'idle';
      if (!take) return;
      deliverTake(take);
    }, function (err) {
      state = 'idle';
      R.showError(err);
    });
  }

  button.addEventListener('click', function (event) {
    event.preventDefault();
    if (state === 'idle') start();
    else if (state === 'recording') stop();
    // a tap while starting or stopping waits for that to finish
  });

  // The microphone ended by itself (unplugged, taken by a call): keep what was recorded.
  R.onEnded = function () { if (state === 'recording') stop(); };

  // The page that holds the frame is replaced when its session ends: the take stays in the browser.
  if (host.beforeEnd) host.beforeEnd(R.keep);

  if (!R.isSupported()) R.showMessage(R.messages.unsupported);
  R.recover(deliverTake);
})();
