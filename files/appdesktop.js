// Desktop page: the server starts and stops the recording ("startRecording()", "stopRecording()");
// each finished take goes back as the Ajax event "audio" on the Stop button "Audio", with the
// recording in "mp3file", and is retried until the server has it.
(function () {
  'use strict';
  var App = window.App;
  var R = window.OrvaneRecorder;
  if (!App || App.kind !== 'desktop' || !R) return;

  R.onTake = function (take) {
    return R.deliver(take, function (payload) {
      return App.ajaxEvent('Audio', 'audio', { mp3file: payload });
    });
  };

  // The Record click is the gesture that lets the audio start once the server's answer arrives.
  document.addEventListener('pointerdown', R.unlock, true);
  document.addEventListener('keydown', R.unlock, true);

  if (!R.isSupported()) {
    var show = function () { R.showMessage(R.messages.unsupported); };
    if (document.body) show(); else document.addEventListener('DOMContentLoaded', show);
  }
})();
