// The two tool dialogs: what agents did through the agent server, and the diagnostics, drawn
// from the replies the controller hands them.
(function () {
  'use strict';
  var qm = window.qm = window.qm || {};
  var kit = qm.kit;
  var $ = kit.$;
  var esc = kit.esc;
  var t = kit.t;
  var num = kit.num;
  var limitText = kit.limitText;

  function openAgent() { kit.openDialog('dlgAgent'); }
  function showActivityLoading() { $('agentBody').textContent = t('正在读取…'); }
  function showActivityFailed(e) { kit.fillPrefixed($('agentBody'), '读取失败：', kit.errText(e)); }

  // The agent_activity reply `a`.
  function showActivity(a) {
    var head = [t('今日'), num(a.calls_today), t('次调用'), '·', t('失败'), num(a.errors_today), '·', 'token',
      num(a.tokens_today), '/', limitText(a.daily_limit)].join(' ') +
      '（' + [t('本周'), num(a.tokens_week), '/', limitText(a.weekly_limit)].join(' ') + '）';
    var hourly = a.hourly || [];
    var max = 1;
    hourly.forEach(function (h) { if (h.calls > max) max = h.calls; });
    var bars = hourly.map(function (h) {
      var tip = h.hour + ':00 · ' + num(h.calls) + ' ' + t('次调用') + ' · ' + num(h.tokens) + ' token';
      return '<i style="height:' + Math.round(num(h.calls) / max * 100) + '%" title="' + esc(tip) + '"></i>';
    }).join('');
    var calls = (a.calls || []).map(function (c) {
      return '<div class="line"><span class="tag ' + (c.ok ? 'ok">OK' : 'bad">ERR') + '</span><b>' + esc(c.tool) +
        '</b><small translate="no">' + esc(c.detail || '·') + '</small><span class="at">' + esc(c.at) + ' · ' + esc(num(c.elapsed_ms)) +
        'ms</span></div>';
    }).join('') || '<div class="muted">' + esc(t('还没有调用记录')) + '</div>';
    $('agentBody').innerHTML = '<div class="act-head">' + esc(head) + '</div><div class="small muted">' + esc(t('今天按小时')) +
      '</div><div class="hours">' + bars + '</div>' + calls + '<div class="small muted" style="margin-top:8px">' +
      esc(a.audit_file || '') + '</div>';
  }

  function openDoctor(overBoot) {
    if (overBoot) $('dlgDoctor').classList.add('over-boot');
    kit.openDialog('dlgDoctor');
  }
  function showDoctorRunning() { $('docBody').textContent = '正在检查…'; }
  function showDoctorFailed(e) {
    $('docBody').innerHTML = '<div class="line"><span class="tag bad">失败</span><b>诊断无法运行</b>' +
      kit.programHtml('small', '', kit.errText(e)) + '</div>';
  }

  // The doctor reply `r`.
  function showDoctor(r) {
    var h = '<div class="act-head">index_version ' + esc(r.index_version) + ' · ' + esc(num(r.failures)) + ' 项失败 · ' +
      esc(num(r.infos)) + ' 项提示</div>';
    h += (r.checks || []).map(function (c) {
      var tag = c.status === 'ok' ? '<span class="tag ok">正常</span>' : c.status === 'info' ?
        '<span class="tag info">提示</span>' : '<span class="tag bad">失败</span>';
      return '<div class="line">' + tag + kit.programHtml('b', '', c.label) + kit.programHtml('small', '', c.detail || '') +
        (c.hint ? '<div class="hintline"><span>→ </span>' + kit.programHtml('span', '', c.hint) + '</div>' : '') + '</div>';
    }).join('');
    $('docBody').innerHTML = h;
  }

  // `on` holds the controller's handlers.
  function bind(on) {
    kit.on('btnAgent', 'click', on.openAgent);
    kit.on('agentReload', 'click', on.reloadAgent);
    kit.on('btnDoctor', 'click', function () { on.openDoctor(false); });
    kit.on('docReload', 'click', on.reloadDoctor);
    kit.on('bootDoctor', 'click', function () { on.openDoctor(true); });
  }

  qm.toolsView = {
    bind: bind, openAgent: openAgent, showActivityLoading: showActivityLoading, showActivity: showActivity,
    showActivityFailed: showActivityFailed, openDoctor: openDoctor, showDoctorRunning: showDoctorRunning,
    showDoctor: showDoctor, showDoctorFailed: showDoctorFailed
  };
})();
