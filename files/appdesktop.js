// Desktop page: the server starts and stops the recording ("startRecording()", "stopRecording()");
// each finished take goes back as the Ajax event "audio" on the Stop button "Audio", with the
// recording in "mp3file" and its id in "takeid", and is retried until the server has it.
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
