// Desktop page: the server starts and stops the recording ("startRecording()", "stopRecording()");
// each finished take goes back as the Ajax event "audio" on the Stop button "Audio", with the
// recording in "mp3file" and its id in "takeid", and is retried until the server has it. A start
// that fails goes back as "startfailed" on the same button.
// Takes an earlier desktop page left unsent go on the form itself when this page opens.
(function () {
  'use strict';
  var App = window.App;
  var R = window.OrvaneRecorder;
  if (!App || App.kind !== 'desktop' || !R) return;

  R.page = 'desktop';

  // The form takes "audio" whatever its buttons' state. A take sent again may find Stop disabled
  // (its first send was stored, the reply lost; or the server stored an earlier take since):
  // the server drops it there, and the form takes it instead.
  function onForm(params) { return App.ajaxEvent(App.form, 'audio', params); }
  function onStop(params) {
    return App.ajaxEvent('Audio', 'audio', params).then(function (reply) {
      return reply && reply.dropped ? onForm(params) : reply;
    });
  }

  R.onTake = function (take) { return R.deliver(take, onStop); };

  function button(event, name) {
    var b = event.target && event.target.closest ? event.target.closest('[data-name="' + name + '"]') : null;
    return b && !b.disabled ? b : null;
  }

  // Stop ends the capture at its click: the server's "stopRecording()" then only hands the take
  // on, however long the network holds the click up.
  var pressing = false;  // the page itself presses Stop
  var recordClicks = 0;
  document.addEventListener('click', function (event) {
    if (button(event, 'BtnGravar')) recordClicks++;
    if (!pressing && button(event, 'Audio')) R.halt();
  }, true);

  // The microphone went away mid-take: Stop is pressed for the user, so the server stops its
  // timer and asks for the take, which holds what was recorded until then.
  R.onEnded = function () {
    var stop = document.querySelector('[data-name="Audio"]');
    if (!stop || stop.disabled) return;
    pressing = true;
    try { stop.click(); } finally { pressing = false; }
  };

  // A start that fails (microphone refused, no audio) puts the form back to idle, unless Record
  // was pressed again meanwhile: that start is the one the form waits for now.
  var startRecording = window.startRecording;
  window.startRecording = function () {
    var asked = recordClicks;
    return startRecording().then(function (started) {
      if (!started && asked === recordClicks) {
        App.ajaxEvent('Audio', 'startfailed', {}).catch(function (err) {
          console.warn('recorder: "startfailed" not delivered', err);
        });
      }
      return started;
    });
  };
  // Stop lives on the server: when the session ends, the recording ends here and the take stays
  // in the browser for the next page.
  if (App.beforeEnd) App.beforeEnd(R.keep);

  // The Record click is the gesture that lets the audio start once the server's answer arrives.
  document.addEventListener('pointerdown', R.unlock, true);
  document.addEventListener('keydown', R.unlock, true);

  function opened() {
    if (!R.isSupported()) R.showMessage(R.messages.unsupported);
    // On a fresh page Stop and Play are disabled: the form takes what an earlier page left.
    R.recover(function (take) { return R.deliver(take, onForm); });
  }
  if (document.body) opened(); else document.addEventListener('DOMContentLoaded', opened);
})();
