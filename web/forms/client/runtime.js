// Orvane page runtime: renders a form from the server's description, sends its events one at a
// time and applies the replies. Public API for page scripts: window.App.
(function () {
  'use strict';

  var boot = JSON.parse(document.getElementById('orv-boot').textContent);
  var sessionId = boot.session;
  var texts = boot.texts || {};
  var layout = boot.layout;
  var state = boot.state;
  var formName = layout.form.name;

  // ---------------------------------------------------------------- small helpers
  function el(tag, cls, parent) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (parent) parent.appendChild(e);
    return e;
  }
  function nonce() {
    var a = new Uint32Array(2);
    (window.crypto || window.msCrypto).getRandomValues(a);
    return a[0].toString(36) + a[1].toString(36);
  }
  function delay(ms) {
    return new Promise(function (r) { setTimeout(r, ms); });
  }

  // ---------------------------------------------------------------- status, toasts, dialogs
  var root = el('div', 'orv-root', document.body);
  var statusBar = el('div', 'orv-status', document.body);
  var toastBox = el('div', 'orv-toasts', document.body);
  var mask = el('div', 'orv-mask', document.body);

  function showStatus(text) {
    statusBar.textContent = text || '';
    statusBar.style.display = text ? 'block' : 'none';
  }
  function showToast(text) {
    var t = el('div', 'orv-toast', toastBox);
    t.textContent = text;
    setTimeout(function () { t.classList.add('orv-fade'); }, 2500);
    setTimeout(function () { t.remove(); }, 3200);
  }
  function setMask(on) { mask.style.display = on ? 'block' : 'none'; }

  // A modal box; returns {box, body, buttons, close}.
  function modal(title, cls) {
    var back = el('div', 'orv-modal-back', document.body);
    var box = el('div', 'orv-modal ' + (cls || ''), back);
    var head = el('div', 'orv-modal-title', box);
    head.textContent = title || '';
    var body = el('div', 'orv-modal-body', box);
    var buttons = el('div', 'orv-modal-buttons', box);
    return { box: box, body: body, buttons: buttons, close: function () { back.remove(); } };
  }
  function addButton(parent, text, onClick, cls) {
    var b = el('button', 'orv-button ' + (cls || ''), parent);
    b.type = 'button';
    b.textContent = text;
    b.addEventListener('click', onClick);
    return b;
  }

  var messageQueue = [];
  function showMessage(text, kind) {
    messageQueue.push([text, kind]);
    if (messageQueue.length === 1) nextMessage();
  }
  function nextMessage() {
    if (!messageQueue.length) return;
    var item = messageQueue[0];
    var m = modal(boot.title, 'orv-message' + (item[1] === 'error' ? ' orv-error' : ''));
    var p = el('div', 'orv-message-text', m.body);
    p.textContent = item[0];
    addButton(m.buttons, 'OK', function () {
      m.close();
      messageQueue.shift();
      nextMessage();
    }).focus();
  }

  // ---------------------------------------------------------------- event queue
  var seq = 1;
  // A reply went missing (given up on, or numbers used without the page seeing them): the next
  // event asks for every property, not only the changes.
  var restate = false;
  var queue = [];
  var sending = false;
  var ended = false;

  // Page scripts' last words before the session-ended page replaces this one (a recorder
  // finishing its take): each may take up to kEndHookMs.
  var endHooks = [];
  var kEndHookMs = 5000;
  function invalidSession(html) {
    if (ended) return;
    ended = true;
    queue.forEach(function (e) { e.reject(new Error('session ended')); });
    queue = [];
    var last = endHooks.map(function (hook) {
      return Promise.resolve().then(hook).catch(function (err) {
        if (window.console) console.error('session end hook failed:', err);
      });
    });
    // Its timed refresh comes back to this address: the phone page to the phone page, where the
    // next page sends the take this one kept.
    html = String(html).replace(/(http-equiv="refresh" content="\d+;\s*url=)[^"]*/i,
                                '$1' + location.pathname + location.search);
    Promise.race([Promise.all(last), delay(kEndHookMs)]).then(function () {
      document.open();
      document.write(html);
      document.close();
    });
  }

  // Queues an event; resolves with the reply once it is applied. A list's event carries the
  // selected row and its text as shown: the server acts on the row of that text or on none.
  function send(component, event, params, builtin, itemIndex, itemText) {
    var answered = new Promise(function (resolve, reject) {
      if (ended) { reject(new Error('session ended')); return; }
      var p = {};
      if (params) Object.keys(params).forEach(function (k) { p[k] = params[k] == null ? '' : String(params[k]); });
      queue.push({ c: component, e: event, p: p, b: !!builtin, i: itemIndex, t: itemText, n: nonce(),
                   resolve: resolve, reject: reject });
      pump();
    });
    // The page itself tells what became of its own events (status line, session-ended page):
    // their callers need not listen, and a click on a page whose session ended is no page error.
    if (builtin) answered.catch(function () {});
    return answered;
  }

  async function pump() {
    if (sending) return;
    sending = true;
    try {
      while (queue.length && !ended) {
        var ev = queue[0];
        try {
          var reply = await deliver(ev);
          queue.shift();
          if (reply) applyReply(reply);
          ev.resolve(reply);
        } catch (err) {
          queue.shift();
          ev.reject(err);
        }
      }
    } finally {
      sending = false;
    }
  }

  // An event whose reply the page has not seen is sent again, with the same number and nonce,
  // until the server answers: it runs each event once and answers a repeat with the reply it
  // gave. Later events wait behind it.
  var kConflicts = 4;
  var kPauseMs = [400, 800, 1600, 3200, 5000];
  async function deliver(ev) {
    var failures = 0, conflicts = 0;
    for (;;) {
      var body = { s: sessionId, q: seq, n: ev.n, c: ev.c, e: ev.e, b: ev.b, p: ev.p };
      if (ev.i !== undefined && ev.i !== null) body.i = ev.i;
      if (ev.t !== undefined) body.t = ev.t;
      var res = null;
      try {
        res = await fetch('/_/event?s=' + encodeURIComponent(sessionId) + (restate ? '&restate=1' : ''), {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
          cache: 'no-store', credentials: 'same-origin'
        });
      } catch (e) {
        res = null;
      }
      if (ended) throw new Error('session ended');
      if (res && res.status === 410) {
        var j410 = await res.json().catch(function () { return {}; });
        invalidSession(j410.invalidSession || 'Invalid session');
        throw new Error('invalid session');
      }
      if (res && res.status === 409) {
        // The number went to another event: take the one the server expects; what the page
        // missed comes with the next reply. An event that ran already, whose reply the server no
        // longer holds, is not sent again.
        var j409 = await res.json().catch(function () { return {}; });
        if (j409.next > seq) restate = true;
        if (j409.next) seq = j409.next;
        if (j409.ran) {
          restate = true;
          showStatus('');
          return null;
        }
        if (++conflicts <= kConflicts) continue;
        showStatus(texts.error || 'Connection Error');
        throw new Error('event numbers out of step');
      }
      var busy = res && res.status === 503 ? +res.headers.get('Retry-After') : 0;
      if (busy > 0) {
        // The server says when to come back (no room for the body, or this event still runs).
        showStatus(texts.retry || 'Retrying...');
        await delay(Math.min(busy, 60) * 1000);
        continue;
      }
      if (res && res.ok) {
        var reply = await res.json().catch(function () { return null; });
        if (reply) {
          seq++;
          restate = false;
          showStatus('');
          return reply;
        }
      } else if (res && res.status >= 400 && res.status < 500 && res.status !== 408 && res.status !== 429) {
        // Refused as malformed or too large (the number stays unused): resending does not help.
        showStatus('');
        var refused = new Error('event refused: ' + res.status);
        refused.status = res.status;
        throw refused;
      }
      // No answer, a server error or a cut reply: the event may have run; only its reply tells.
      showStatus(texts.error || 'Connection Error');
      await delay(kPauseMs[Math.min(failures++, kPauseMs.length - 1)]);
      if (ended) throw new Error('session ended');
      showStatus(texts.retry || 'Retrying...');
      await delay(300);
    }
  }

  // ---------------------------------------------------------------- components
  var comps = {};       // name -> {def, el, ...}
  var children = {};    // parent name -> [child defs]
  var formEl, formBody, formCaption;

  layout.components.forEach(function (c) {
    (children[c.parent] = children[c.parent] || []).push(c);
  });

  function hasEvent(def, name) {
    return def.events && (def.events.indexOf(name) >= 0 || def.events.indexOf('OnAjaxEvent') >= 0);
  }

  function applyFont(e, def) {
    if (def.font) {
      if (def.font.name) e.style.fontFamily = def.font.name + ', sans-serif';
      if (def.font.px) e.style.fontSize = def.font.px + 'px';
      if (def.font.pt) e.style.fontSize = def.font.pt + 'pt';
      if (def.font.color) e.style.color = def.font.color;
    }
    if (def.alignment === 'taCenter') e.style.textAlign = 'center';
    if (def.alignment === 'taRightJustify') e.style.textAlign = 'right';
  }

  function build(def) {
    var c = { def: def, timer: null };
    comps[def.name] = c;
    var cls = def['class'];
    var e;
    switch (cls) {
      case 'TWebButton':
        e = el('button', 'orv-button');
        e.type = 'button';
        e.addEventListener('click', function () {
          if (!e.disabled && hasEvent(def, 'OnClick')) send(def.name, 'click', {}, true);
        });
        break;
      case 'TWebListBox':
        e = el('div', 'orv-listbox');
        e.tabIndex = 0;
        e.addEventListener('click', function (ev) {
          var row = ev.target.closest('.orv-row');
          if (row) select(c, +row.dataset.index);
          if (!c.disabled && hasEvent(def, 'OnClick')) send(def.name, 'click', {}, true, c.itemIndex, rowText(c));
        });
        e.addEventListener('dblclick', function () {
          if (!c.disabled && hasEvent(def, 'OnDblClick')) send(def.name, 'dblclick', {}, true, c.itemIndex, rowText(c));
        });
        break;
      case 'TWebmList':
        e = el('div', 'orv-mlist' + (def.striped ? ' orv-striped' : '') + (def.disclosure ? ' orv-disclosure' : ''));
        attachGestures(c, e);
        break;
      case 'TWebPageControl':
        e = el('div', 'orv-pages');
        c.tabs = el('div', 'orv-tabs', e);
        c.body = el('div', 'orv-pages-body', e);
        break;
      case 'TWebTabSheet':
        e = el('div', 'orv-sheet');
        break;
      case 'TWebPanel':
      case 'TWebContainerPanel':
        e = el('div', cls === 'TWebPanel' ? 'orv-panel' : 'orv-container');
        if (cls === 'TWebPanel') c.captionEl = el('div', 'orv-panel-caption', e);
        if (def.color) e.style.backgroundColor = def.color;
        break;
      case 'TWebLabel':
        e = el('div', 'orv-label');
        break;
      case 'TWebImage':
        e = el('div', 'orv-image');
        c.img = el('img', '', e);
        c.img.alt = '';
        if (def.stretch) c.img.className = 'orv-stretch';
        else if (def.center) c.img.className = 'orv-center';
        break;
      case 'TWebmURLFrame':
        e = el('iframe', 'orv-frame');
        e.setAttribute('allow', 'microphone; autoplay');
        break;
      case 'TWebTimer':
      case 'TWebmTimer':
      case 'TWebFileUpload':
        return c;  // not visual
      default:
        e = el('div', 'orv-unknown');
    }
    e.dataset.name = def.name;
    e.classList.add('orv-c');
    applyFont(e, def);
    if (def.layout === 'vbox') e.classList.add('orv-vbox');
    c.el = e;
    var kids = children[def.name] || [];
    var host = cls === 'TWebPageControl' ? c.body : e;
    kids.forEach(function (k) {
      var kc = build(k);
      if (!kc.el) return;
      host.appendChild(kc.el);
      if (cls === 'TWebPageControl') {
        var tab = el('div', 'orv-tab', c.tabs);
        kc.tab = tab;
        var index = c.tabs.children.length - 1;
        tab.addEventListener('click', function () {
          if (c.disabled) return;
          setActive(c, index);
          send(def.name, 'tabchange', { index: String(index) }, true, index);
        });
      }
    });
    return c;
  }

  function select(c, index) {
    c.itemIndex = (index >= 0 && index < (c.items || []).length) ? index : -1;
    var rows = c.el.querySelectorAll('.orv-row');
    rows.forEach(function (r, i) { r.classList.toggle('orv-selected', i === c.itemIndex); });
  }

  // The text of the selected row, as the page shows it; undefined when none is selected.
  function rowText(c) {
    return c.itemIndex >= 0 ? c.items[c.itemIndex] : undefined;
  }

  function renderItems(c, items) {
    c.items = items.slice();
    c.el.textContent = '';
    items.forEach(function (text, i) {
      var r = el('div', 'orv-row', c.el);
      r.dataset.index = i;
      var t = el('span', 'orv-row-text', r);
      t.textContent = text;
      if (c.def.disclosure) el('span', 'orv-row-arrow', r).textContent = '\u203A';
    });
    select(c, -1);
  }

  function setActive(c, index) {
    c.active = index;
    var sheets = children[c.def.name] || [];
    sheets.forEach(function (s, i) {
      var sc = comps[s.name];
      if (sc.el) sc.el.style.display = i === index ? 'block' : 'none';
      if (sc.tab) sc.tab.classList.toggle('orv-active', i === index);
    });
  }

  // Mobile list gestures: tap, double tap, long press and swipes. The row under the finger
  // becomes current before the event goes out.
  function attachGestures(c, e) {
    var start = null, holdTimer = null, lastTap = 0, lastRow = -1;
    var def = c.def;
    function rowAt(target) {
      var r = target.closest && target.closest('.orv-row');
      return r ? +r.dataset.index : -1;
    }
    function fire(event, row, params) {
      if (c.disabled) return;
      select(c, row);
      send(def.name, event, params || {}, true, c.itemIndex, rowText(c));
    }
    e.addEventListener('pointerdown', function (ev) {
      start = { x: ev.clientX, y: ev.clientY, t: Date.now(), row: rowAt(ev.target), held: false };
      // A swipe may end outside the list.
      try { e.setPointerCapture(ev.pointerId); } catch (err) { /* not capturable */ }
      clearTimeout(holdTimer);
      holdTimer = setTimeout(function () {
        if (!start) return;
        start.held = true;
        if (start.row >= 0) fire('clickhold', start.row);
      }, 650);
    });
    e.addEventListener('pointermove', function (ev) {
      if (!start) return;
      if (Math.abs(ev.clientX - start.x) > 10 || Math.abs(ev.clientY - start.y) > 10) clearTimeout(holdTimer);
    });
    function end(ev, cancelled) {
      clearTimeout(holdTimer);
      var s = start;
      start = null;
      if (!s || s.held || cancelled) return;
      var dx = ev.clientX - s.x, dy = ev.clientY - s.y;
      var adx = Math.abs(dx), ady = Math.abs(dy);
      if (Math.max(adx, ady) >= 40 && Date.now() - s.t < 1000) {
        var dir = adx > ady ? (dx < 0 ? 'left' : 'right') : (dy < 0 ? 'up' : 'down');
        if (s.row >= 0) fire('swipe', s.row, { direction: dir });
        return;
      }
      if (adx > 10 || ady > 10 || s.row < 0) return;
      var now = Date.now();
      if (now - lastTap < 350 && lastRow === s.row) {
        lastTap = 0;
        fire('dblclick', s.row);
      } else {
        lastTap = now;
        lastRow = s.row;
        fire('click', s.row);
      }
    }
    e.addEventListener('pointerup', function (ev) { end(ev, false); });
    e.addEventListener('pointercancel', function (ev) { end(ev, true); });
    e.addEventListener('contextmenu', function (ev) { ev.preventDefault(); });
  }

  // ---------------------------------------------------------------- layout (Align: docked to a side of the parent, or filling it)
  function place(e, x, y, w, h) {
    e.style.left = x + 'px';
    e.style.top = y + 'px';
    e.style.width = Math.max(0, w) + 'px';
    e.style.height = Math.max(0, h) + 'px';
  }
  function margins(def) {
    var m = String(def.margin || '0').trim().split(/\s+/).map(Number);
    while (m.length < 4) m.push(m.length === 1 ? m[0] : (m.length === 2 ? m[0] : m[1]));
    return { t: m[0] || 0, r: m[1] || 0, b: m[2] || 0, l: m[3] || 0 };
  }

  function layoutChildren(parentDef, w, h) {
    var kids = (children[parentDef.name] || []).filter(function (k) { return comps[k.name].el; });
    if (parentDef['class'] === 'TWebPageControl') {
      var th = 28;
      kids.forEach(function (k) {
        place(comps[k.name].el, 0, 0, w, h - th);
        layoutChildren(k, w, h - th);
      });
      return;
    }
    if (parentDef.layout === 'vbox') {
      // A column: children with a flex share what the others leave; a child aligned to the
      // client area counts as flex 1.
      var flexOf = function (k) { return +k.flex || (k.align === 'alClient' ? 1 : 0); };
      var fixed = 0, flexSum = 0;
      kids.forEach(function (k) {
        var m = margins(k);
        if (flexOf(k)) flexSum += flexOf(k); else fixed += (k.height || 0) + m.t + m.b;
      });
      var y = 0, free = Math.max(0, h - fixed);
      kids.forEach(function (k) {
        var m = margins(k), e = comps[k.name].el;
        var kh = flexOf(k) ? Math.floor(free * flexOf(k) / flexSum) - m.t - m.b : (k.height || 0);
        place(e, m.l, y + m.t, w - m.l - m.r, kh);
        y += kh + m.t + m.b;
        layoutChildren(k, w - m.l - m.r, kh);
      });
      return;
    }
    var r = { l: 0, t: 0, r: w, b: h };
    var order = ['alTop', 'alBottom', 'alLeft', 'alRight', 'alClient'];
    order.forEach(function (a) {
      kids.forEach(function (k) {
        if (k.align !== a) return;
        var e = comps[k.name].el, kw = k.width || 0, kh = k.height || 0, box;
        if (a === 'alTop') { box = [r.l, r.t, r.r - r.l, kh]; r.t += kh; }
        else if (a === 'alBottom') { box = [r.l, r.b - kh, r.r - r.l, kh]; r.b -= kh; }
        else if (a === 'alLeft') { box = [r.l, r.t, kw, r.b - r.t]; r.l += kw; }
        else if (a === 'alRight') { box = [r.r - kw, r.t, kw, r.b - r.t]; r.r -= kw; }
        else { box = [r.l, r.t, r.r - r.l, r.b - r.t]; }
        place(e, box[0], box[1], box[2], box[3]);
        layoutChildren(k, box[2], box[3]);
      });
    });
    kids.forEach(function (k) {
      if (order.indexOf(k.align) >= 0) return;
      var e = comps[k.name].el;
      place(e, k.left || 0, k.top || 0, k.width || 0, k.height || 0);
      layoutChildren(k, k.width || 0, k.height || 0);
    });
  }

  // ---------------------------------------------------------------- properties
  function applyProps(name, p) {
    if (name === formName) {
      if ('caption' in p) formCaption.textContent = p.caption;
      return;
    }
    var c = comps[name];
    if (!c) return;
    var cls = c.def['class'];
    if (cls === 'TWebTimer' || cls === 'TWebmTimer') {
      if ('interval' in p) c.interval = p.interval;
      if ('enabled' in p) c.enabled = p.enabled;
      runTimer(c);
      return;
    }
    if (!c.el) return;
    var e = c.el;
    if ('enabled' in p) {
      c.disabled = !p.enabled;
      e.classList.toggle('orv-disabled', c.disabled);
      if (cls === 'TWebButton') e.disabled = c.disabled;
    }
    if ('visible' in p) e.style.visibility = p.visible ? '' : 'hidden';
    if ('hint' in p) {
      if (c.def.showHint && p.hint) e.title = p.hint; else e.removeAttribute('title');
    }
    if ('caption' in p) {
      if (cls === 'TWebButton' || cls === 'TWebLabel') e.textContent = p.caption;
      else if (c.captionEl) c.captionEl.textContent = p.caption;
      else if (cls === 'TWebTabSheet' && c.tab) c.tab.textContent = p.caption;
    }
    // CSS from the server; "" gives the colour back to the theme.
    if ('color' in p && typeof p.color === 'string') e.style.backgroundColor = p.color;
    if ('items' in p) renderItems(c, p.items);
    if ('itemIndex' in p) select(c, p.itemIndex);
    if ('active' in p) setActive(c, p.active);
    if ('url' in p) {
      if (p.url) c.img.src = p.url; else c.img.removeAttribute('src');
      c.img.style.visibility = p.url ? '' : 'hidden';
    }
    // The same address again would reload the frame.
    if ('src' in p && e.getAttribute('src') !== p.src) e.src = p.src;
  }

  function runTimer(c) {
    if (c.timer) { clearInterval(c.timer); c.timer = null; }
    if (!c.enabled || !(c.interval > 0)) return;
    c.timer = setInterval(function () {
      // One tick per interval: skip while the previous one still waits.
      if (c.pending) return;
      c.pending = true;
      send(c.def.name, 'timer', {}, true).then(function () { c.pending = false; },
                                              function () { c.pending = false; });
    }, c.interval);
  }

  // ---------------------------------------------------------------- replies
  function runStatements(list) {
    (list || []).forEach(function (s) {
      try {
        (0, eval)(s);  // global scope
      } catch (e) {
        if (window.console) console.error('statement failed:', s, e);
      }
    });
  }

  function applyReply(r) {
    if (r.changes) Object.keys(r.changes).forEach(function (n) { applyProps(n, r.changes[n]); });
    (r.toasts || []).forEach(showToast);
    (r.messages || []).forEach(function (m) { showMessage(m, 'info'); });
    if (r.error) {
      if (activeUpload && activeUpload.completing) activeUpload.fail(r.error);
      else showMessage(r.error, 'error');
    }
    if (r.prompt) openPrompt(r.prompt);
    if (r.upload) openUpload(r.upload);
    if (r.download) startDownload(r.download);
    runStatements(r.js);
  }

  function startDownload(address) {
    var a = el('a', '', document.body);
    a.href = address;
    a.setAttribute('download', '');
    a.style.display = 'none';
    a.click();
    setTimeout(function () { a.remove(); }, 1000);
  }

  var mbOK = 4, mbCancel = 8;
  function openPrompt(p) {
    var m = modal(boot.title, 'orv-prompt');
    var label = el('div', 'orv-prompt-text', m.body);
    label.textContent = p.text;
    var input = el(p.multiline ? 'textarea' : 'input', 'orv-input', m.body);
    input.value = p.value || '';
    var answered = false;
    function answer(result) {
      if (answered) return;
      answered = true;
      m.close();
      if (p.mask) setMask(true);
      send(formName, 'prompt', { id: String(p.id), result: String(result), text: input.value }, true)
        .finally(function () { if (p.mask) setMask(false); });
    }
    if (p.buttons & mbOK || !(p.buttons & mbCancel)) addButton(m.buttons, 'OK', function () { answer(1); }, 'orv-primary');
    if (p.buttons & mbCancel) addButton(m.buttons, 'Cancel', function () { answer(2); });
    input.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !p.multiline) answer(1);
      if (ev.key === 'Escape') answer(2);
    });
    setTimeout(function () { input.focus(); input.select(); }, 0);
  }

  var activeUpload = null;
  function openUpload(u) {
    // A new dialog replaces one still open: the server takes uploads only through the newest.
    if (activeUpload) activeUpload.close();
    var msg = u.messages || {};
    var m = modal(u.title, 'orv-upload');
    var pick = el('label', 'orv-button orv-browse', m.body);
    pick.textContent = msg.BrowseText || 'Browse...';
    var input = el('input', 'orv-file', pick);
    input.type = 'file';
    if (u.filter) input.accept = u.filter;
    var fileName = el('div', 'orv-file-name', m.body);
    var bar = el('div', 'orv-progress', m.body);
    var fill = el('div', 'orv-progress-fill', bar);
    var status = el('div', 'orv-upload-status', m.body);
    input.addEventListener('change', function () {
      fileName.textContent = input.files.length ? input.files[0].name : '';
      status.textContent = '';
      status.classList.remove('orv-error-text');
    });
    var xhr = null;
    var state = { completing: false, fail: fail, close: close };
    activeUpload = state;
    function fail(text) {
      state.completing = false;
      status.textContent = text;
      status.classList.add('orv-error-text');
      up.disabled = false;
      fill.style.width = '0';
    }
    function close() {
      if (xhr) xhr.abort();
      if (activeUpload === state) activeUpload = null;
      m.close();
    }
    var up = addButton(m.buttons, msg.Upload || 'Upload', function () {
      if (!input.files.length) { fail(msg.NoFileError || 'Please select a file'); return; }
      var file = input.files[0];
      up.disabled = true;
      status.classList.remove('orv-error-text');
      status.textContent = msg.Uploading || 'Uploading...';
      xhr = new XMLHttpRequest();
      xhr.open('POST', '/_/upload?s=' + encodeURIComponent(sessionId) + '&t=' + encodeURIComponent(u.token) +
               '&n=' + encodeURIComponent(file.name));
      xhr.upload.onprogress = function (ev) {
        if (ev.lengthComputable) fill.style.width = (100 * ev.loaded / ev.total).toFixed(1) + '%';
      };
      xhr.onload = function () {
        var reply = {};
        try { reply = JSON.parse(xhr.responseText); } catch (e) { reply = {}; }
        if (xhr.status === 410 && reply.invalidSession) { invalidSession(reply.invalidSession); return; }
        if (xhr.status !== 200) { fail(reply.error || msg.UploadError || 'Upload Error'); return; }
        fill.style.width = '100%';
        status.textContent = msg.Processing || 'Processing...';
        state.completing = true;
        send(u.component, 'uploaded', { token: u.token }, true).then(function (r) {
          if (r && !r.error && !r.dropped) close();
          else if (r && r.dropped) fail(msg.UploadError || 'Upload Error');
        }, function () { fail(msg.UploadError || 'Upload Error'); });
      };
      xhr.onerror = function () { fail(msg.UploadError || 'Upload Error'); };
      xhr.send(file);
    }, 'orv-primary');
    addButton(m.buttons, msg.Cancel || 'Cancel', close);
  }

  // ---------------------------------------------------------------- page
  function render() {
    document.title = boot.title;
    var bg = boot.background || {};
    if (bg.picture) {
      document.body.style.backgroundImage = 'url("' + String(bg.picture).replace(/["\\]/g, '') + '")';
      document.body.classList.add(bg.fit ? 'orv-bg-fit' : 'orv-bg-tile');
    }
    formEl = el('div', 'orv-form', root);
    var title = el('div', 'orv-form-title', formEl);
    formCaption = el('span', '', title);
    formBody = el('div', 'orv-form-body', formEl);
    formEl.dataset.name = formName;
    (children[formName] || []).forEach(function (d) {
      var c = build(d);
      if (c.el) formBody.appendChild(c.el);
    });
    applyProps(formName, state.form || {});
    Object.keys(state.components || {}).forEach(function (n) { applyProps(n, state.components[n]); });
    relayout();
    window.addEventListener('resize', relayout);
  }

  function relayout() {
    var f = layout.form;
    var w, h;
    if (boot.kind === 'mobile') {
      w = window.innerWidth;
      h = window.innerHeight - formEl.querySelector('.orv-form-title').offsetHeight;
    } else {
      w = f.width || 400;
      h = f.height || 300;
    }
    formBody.style.width = w + 'px';
    formBody.style.height = h + 'px';
    layoutChildren({ name: formName }, w, h);
  }

  // Keep the session alive while the page is open.
  setInterval(function () {
    if (ended) return;
    fetch('/_/ping?s=' + encodeURIComponent(sessionId), { method: 'POST', cache: 'no-store' }).then(function (res) {
      if (res.status === 410) return res.json().then(function (j) { invalidSession(j.invalidSession); });
    }, function () {});
  }, boot.ping || 60000);

  window.App = {
    kind: boot.kind,
    session: sessionId,
    form: formName,  // a script's events on the form go to its OnAjaxEvent handler
    // Sends a script's Ajax event on a component; resolves once the reply is applied.
    ajaxEvent: function (component, eventName, params) {
      return send(String(component), String(eventName), params || {}, false);
    },
    // Registers fn to run when the server says the session ended, before the page is replaced;
    // a Promise it returns is waited for, a few seconds at most.
    beforeEnd: function (fn) {
      if (typeof fn === 'function') endHooks.push(fn);
    },
    // For tests: resolves when every queued event has been answered.
    idle: async function () {
      while (queue.length || sending) await delay(20);
    }
  };

  render();
  // The show handler's statements may call the custom scripts, which load after this one.
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () { applyReply(boot.show || {}); });
  } else {
    applyReply(boot.show || {});
  }
})();
