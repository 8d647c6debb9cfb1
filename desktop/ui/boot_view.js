// The start screen: the wait for the engine, with its clock, and a failed start that says what
// failed and what to do.
(function () {
  'use strict';
  var qm = window.qm = window.qm || {};
  var kit = qm.kit;
  var $ = kit.$;

  var WAIT_LIMIT = 120;
  var bootStart = 0;

  function visible() { return !$('boot').hidden; }
  function failed() { return $('bootText').getAttribute('data-failed') === '1'; }
  function waitingSeconds() { return Math.round((Date.now() - bootStart) / 1000); }

  function show(text) {
    var el = $('bootText');
    el.removeAttribute('data-failed');
    el.textContent = text;
    $('bootTitle').textContent = '正在加载检索引擎…';
    $('bootActions').hidden = true;
    $('boot').hidden = false;
  }
  function hide() { $('boot').hidden = true; }

  // The start failed: say what failed and what to do. The engine's folders and models are
  // set in Settings, which is reachable from here; diagnostics need an open engine.
  // `err` is an error of the program, or with `own` a text of the page's.
  function fail(stage, err, own) {
    var el = $('bootText');
    var detail = kit.errText(err);
    var head = detail && !own ? kit.prefixedHtml('启动失败（' + stage + '）：', detail) :
      '<span>' + kit.esc('启动失败（' + stage + '）：') + '</span><span>' + kit.esc(detail || '未知错误') + '</span>';
    el.innerHTML = '<div>' + head + '</div>' +
      '<div>请点下方「设置」改正出错的文件夹或模型，保存后会重新打开引擎；引擎打开后可用「系统诊断」检查其余各项。</div>';
    el.setAttribute('data-failed', '1');
    $('bootTitle').textContent = '启动失败';
    $('bootActions').hidden = false;
  }

  function paintWaiting(fails, lastMsg) {
    var el = $('bootText');
    var h = '<div data-progress="1">正在载入本地 embedding 模型…</div>' +
      '<div class="muted">已等待 ' + waitingSeconds() + 's（每秒重试一次）</div>';
    if (fails > 0) h += '<div class="amber">状态查询连续失败 ' + fails + ' 次：' + kit.esc(lastMsg) + '</div>';
    el.innerHTML = h;
  }

  function installErrorHandlers() {
    if (window.__qmBootHandlers) return;
    window.__qmBootHandlers = true;
    window.addEventListener('error', function (ev) {
      if (!visible()) return;
      fail('脚本错误', ev.error || ev.message);
    });
    window.addEventListener('unhandledrejection', function (ev) {
      if (!visible()) return;
      fail('未处理的异步错误', ev.reason);
    });
  }

  function startClock() {
    bootStart = Date.now();
    setInterval(function () {
      if (!visible()) return;
      var line = $('bootText').querySelector('[data-progress]');
      if (!line || !line.nextElementSibling) return;
      line.nextElementSibling.textContent = '已等待 ' + waitingSeconds() + 's（每秒重试一次）';
    }, 1000);
  }

  // `on` holds the controller's handlers.
  function bind(on) { kit.on('bootSettings', 'click', on.openSettings); }

  qm.bootView = {
    bind: bind,
    WAIT_LIMIT: WAIT_LIMIT, visible: visible, failed: failed, show: show, hide: hide, fail: fail,
    paintWaiting: paintWaiting, installErrorHandlers: installErrorHandlers, startClock: startClock
  };
})();
