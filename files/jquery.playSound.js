// $.playSound(url) plays the sound at url (relative to the page) in an <audio> element;
// $.stopSound() stops it. A new sound stops the one before.
(function ($) {
  'use strict';
  if (!$) return;
  var current = null;

  $.playSound = function (url) {
    if (current) {
      current.pause();
      current.remove();
    }
    var audio = document.createElement('audio');
    audio.className = 'orvane-sound';
    audio.preload = 'auto';
    audio.style.display = 'none';
    audio.src = url;
    audio.addEventListener('error', function () {
      console.warn('playSound: cannot play ' + url);
    });
    document.body.appendChild(audio);
    current = audio;
    var playing = audio.play();
    if (playing && playing.catch) {
      playing.catch(function (err) {
        if (err && err.name !== 'AbortError') console.warn('playSound: ' + err.message);
      });
    }
    return audio;
  };

  $.stopSound = function () {
    if (current) current.pause();
  };
})(window.jQuery);
