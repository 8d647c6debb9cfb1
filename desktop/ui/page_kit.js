// What every view of the page uses: element lookup and escaping, number and time formats, the
// status line with its toast, drawers and the dialogs that hold the focus.
(function () {
  'use strict';
  var qm = window.qm = window.qm || {};

  function $(id) { return document.getElementById(id); }
  function esc(v) {
    return String(v == null ? '' : v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  function errText(e) {
    if (e && typeof e === 'object' && e.message) return String(e.message);
    return e == null ? '' : String(e);
  }
  function t(s) { return window.i18n ? window.i18n.t(s) : s; }
  function uiLang() { return window.i18n && window.i18n.get() === 'en' ? 'en' : 'zh'; }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function trim(v) { return String(v == null ? '' : v).trim(); }
  function fmtMs(v) {
    if (v == null || v === '' || isNaN(Number(v))) return '—';
    v = Number(v);
    return v < 1000 ? v + 'ms' : (v / 1000).toFixed(1) + 's';
  }
  function num(v) { return v == null ? 0 : v; }
  function limitText(v) { return !v ? '∞' : String(v); }
  function isNarrow() { return window.matchMedia('(max-width: 1040px)').matches; }
  function on(id, ev, fn) { $(id).addEventListener(ev, fn); }

  // ---------- the program's fixed texts ----------
  // The program writes its fixed texts (progress lines, check names, refusals) in English. The
  // page shows one that the translation table knows in the page's own language, Chinese,
  // keeping the English beside it for the English page; any other is shown as written.
  function programText(text) {
    text = text == null ? '' : String(text);
    var zh = window.i18n && window.i18n.fromProgram ? window.i18n.fromProgram(text) : null;
    return zh == null ? { text: text } : { text: zh, en: text };
  }
  function setProgramText(el, text) {
    var shown = programText(text);
    el.textContent = shown.text;
    if (shown.en == null) el.removeAttribute('data-en');
    else el.setAttribute('data-en', shown.en);
  }
  function programHtml(tag, cls, text) {
    var shown = programText(text);
    return '<' + tag + (cls ? ' class="' + cls + '"' : '') + (shown.en == null ? ' translate="no"' : ' data-en="' + esc(shown.en) + '"') +
      '>' + esc(shown.text) + '</' + tag + '>';
  }

  // ---------- status line ----------
  // A failure text is the interface's prefix and a message that is not the interface's own
  // (it comes from the program or the user), kept apart so that only the prefix is translated;
  // a message that is one of the program's fixed texts follows the page's language.
  // A list of parts is drawn part by part, a blank between two: a text is the interface's
  // own, an object { detail: text } a message of that kind.
  function fillParts(el, parts, tight) {
    el.textContent = '';
    parts.forEach(function (part, i) {
      if (i && !tight) el.appendChild(document.createTextNode(' '));
      var span = document.createElement('span');
      if (typeof part === 'string') span.textContent = part;
      else {
        var shown = programText(part.detail);
        span.textContent = shown.text;
        if (shown.en == null) span.setAttribute('translate', 'no');
        else span.setAttribute('data-en', shown.en);
      }
      el.appendChild(span);
    });
  }
  function fillPrefixed(el, prefix, detail) {
    fillParts(el, [prefix, { detail: detail }], true);  // a prefix ends in its own colon
  }
  function prefixedHtml(prefix, detail) {
    return '<span>' + esc(prefix) + '</span>' + programHtml('span', '', detail);
  }

  var HINT = '回答只基于你的知识库片段，右侧可核对每一条来源';
  var toastTimer = 0;
  // The status line sits under the composer, behind an open dialog or the start screen; there
  // the message is also shown on top of everything for a few seconds.
  function show(el, msg, detail) {
    if (Array.isArray(msg)) fillParts(el, msg);
    else if (detail === undefined) el.textContent = msg;
    else fillPrefixed(el, msg, detail);
  }
  // `msg` is a text or a list of parts (fillParts).
  function toast(msg, kind, detail) {
    var cls = kind === 'bad' ? ' bad' : kind === 'warn' ? ' warn' : '';
    var h = $('hint');
    show(h, msg, detail);
    h.className = 'hint' + cls;
    var covered = dialogStack.length > 0 || !$('boot').hidden || $('app').hidden;
    var box = $('toast');
    clearTimeout(toastTimer);
    if (!covered) {
      box.hidden = true;
      return;
    }
    show(box, msg, detail);
    box.className = 'toast' + cls;
    box.hidden = false;
    toastTimer = setTimeout(function () { box.hidden = true; }, 6000);
  }
  function hintDefault() { toast(HINT); }

  function setPathBox(el, path) {
    el.textContent = '';
    var span = document.createElement('span');
    span.setAttribute('translate', 'no');
    span.textContent = path;
    el.appendChild(span);
  }

  function notice(kind, html, withIcon) {
    return '<div class="notice ' + kind + '">' + (withIcon ? window.icon('warn') : '') + '<div>' + html + '</div></div>';
  }

  function closeDrawers() { document.body.classList.remove('show-side', 'show-src'); }
  function openDrawer(cls) {
    closeDrawers();
    document.body.classList.add(cls);
  }

  // ---------- dialogs ----------
  // An open dialog holds the focus: Tab cycles inside its card, what lies behind it is inert,
  // and closing it gives the focus back to where it was. The last one opened is on top.
  var dialogStack = [];
  var FOCUSABLE = 'button, [href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';
  function focusables(dlg) {
    return Array.prototype.filter.call(dlg.querySelectorAll(FOCUSABLE), function (el) {
      return !el.disabled && el.getClientRects().length > 0 && !el.closest('[hidden]');
    });
  }
  function syncInert() {
    var top = dialogStack.length ? $(dialogStack[dialogStack.length - 1]) : null;
    ['boot', 'onboarding', 'app', 'dlgSettings', 'dlgAgent', 'dlgDoctor', 'dlgConfirm'].forEach(function (id) {
      var el = $(id);
      if (top && el !== top) el.setAttribute('inert', '');
      else el.removeAttribute('inert');
    });
  }
  function openDialog(id, focusEl) {
    var dlg = $(id);
    var i = dialogStack.indexOf(id);
    if (i >= 0) dialogStack.splice(i, 1);
    else dlg.__opener = document.activeElement;
    dialogStack.push(id);
    dlg.hidden = false;
    syncInert();
    var target = focusEl || focusables(dlg)[0];
    if (target) target.focus();
  }
  function closeDialog(id) {
    var dlg = $(id);
    var i = dialogStack.indexOf(id);
    if (i < 0) {
      dlg.hidden = true;
      return;
    }
    dialogStack.splice(i, 1);
    dlg.hidden = true;
    dlg.classList.remove('over-boot');
    syncInert();
    var back = dlg.__opener;
    dlg.__opener = null;
    if (back && back.isConnected && back.getClientRects().length) back.focus();
    else if (dialogStack.length) {
      var first = focusables($(dialogStack[dialogStack.length - 1]))[0];
      if (first) first.focus();
    }
  }
  function closeTopDialog() {
    if (!dialogStack.length) return false;
    closeDialog(dialogStack[dialogStack.length - 1]);
    return true;
  }
  function trapTab(e) {
    if (e.key !== 'Tab' || !dialogStack.length) return;
    var dlg = $(dialogStack[dialogStack.length - 1]);
    var list = focusables(dlg);
    if (!list.length) {
      e.preventDefault();
      return;
    }
    var first = list[0];
    var last = list[list.length - 1];
    var inside = dlg.contains(document.activeElement);
    if (e.shiftKey && (document.activeElement === first || !inside)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
      e.preventDefault();
      first.focus();
    }
  }

  var confirmCancel = null;
  function confirmBox(lines) {
    return new Promise(function (resolve) {
      $('confirmText').innerHTML = lines.map(function (l) { return '<p>' + esc(l) + '</p>'; }).join('');
      openDialog('dlgConfirm', $('confirmNo'));
      function done(v) {
        closeDialog('dlgConfirm');
        $('confirmYes').onclick = $('confirmNo').onclick = null;
        confirmCancel = null;
        resolve(v);
      }
      $('confirmYes').onclick = function () { done(true); };
      $('confirmNo').onclick = function () { done(false); };
      confirmCancel = function () { done(false); };
    });
  }
  // Escape answers an open question with "no"; returns whether there was one.
  function cancelConfirm() {
    if (!confirmCancel) return false;
    confirmCancel();
    return true;
  }

  // The page's own dialog keys and buttons: a close button closes its dialog, Tab stays in the
  // top one, Escape answers a question "no", else closes the top dialog, else the drawers.
  function bindDialogs() {
    document.querySelectorAll('[data-close]').forEach(function (b) {
      b.addEventListener('click', function () { closeDialog(b.dataset.close); });
    });
    document.addEventListener('keydown', function (e) {
      trapTab(e);
      if (e.key !== 'Escape') return;
      if (cancelConfirm() || closeTopDialog()) return;
      closeDrawers();
    });
  }

  qm.kit = {
    $: $, esc: esc, errText: errText, t: t, uiLang: uiLang, sleep: sleep, trim: trim, fmtMs: fmtMs,
    num: num, limitText: limitText, isNarrow: isNarrow, on: on,
    fillPrefixed: fillPrefixed, fillParts: fillParts, prefixedHtml: prefixedHtml, programText: programText,
    setProgramText: setProgramText, programHtml: programHtml, toast: toast, hintDefault: hintDefault,
    setPathBox: setPathBox, notice: notice, closeDrawers: closeDrawers, openDrawer: openDrawer,
    openDialog: openDialog, closeDialog: closeDialog, closeTopDialog: closeTopDialog, trapTab: trapTab,
    confirmBox: confirmBox, cancelConfirm: cancelConfirm, bindDialogs: bindDialogs
  };
})();
