// The settings tab of the agent server: its switches, budgets, the client snippet and its files,
// drawn from the store's agent-server settings; it reads its form back for the controller.
(function () {
  'use strict';
  var qm = window.qm = window.qm || {};
  var kit = qm.kit;
  var store = qm.store;
  var $ = kit.$;
  var esc = kit.esc;
  var t = kit.t;
  var num = kit.num;

  function summaryText(m) {
    var parts = [m.read_only ? t('只读（不写数据库与索引）') : t('可读写数据库'),
      m.allow_write && !m.read_only ? t('写笔记：开启') : t('写笔记：关闭'),
      m.allow_maintenance && !m.read_only ? t('维护操作：开启') : t('维护操作：关闭')];
    if (m.http) parts.push('HTTP ' + m.http);
    return parts.join(' · ');
  }

  function fill(m) {
    $('mcpReadOnly').checked = !!m.read_only;
    $('mcpAllowWrite').checked = !!m.allow_write;
    $('mcpWriteDir').value = m.write_dir || '';
    $('mcpIngestAfter').checked = m.ingest_after_write !== false;
    $('mcpPaths').value = (m.write_allow_paths || []).join(', ');
    $('mcpDaily').value = m.daily_token_budget == null ? '' : m.daily_token_budget;
    $('mcpWeekly').value = m.weekly_token_budget == null ? '' : m.weekly_token_budget;
    $('mcpMaint').checked = !!m.allow_maintenance;
    $('mcpHttp').value = m.http || '';
    $('mcpBudget').textContent = [t('今日已用'), num(m.tokens_today), '/', kit.limitText(m.daily_token_budget), '·',
      t('本周已用'), num(m.tokens_week), '/', kit.limitText(m.weekly_token_budget)].join(' ');
    $('mcpTools').textContent = (m.tools || []).join(' · ');
    $('mcpSummary').textContent = summaryText(m);
    var sep = kit.uiLang() === 'en' ? ': ' : '：';
    $('mcpFiles').innerHTML = '<div>' + esc(t('配置文件') + sep + (m.config_file || '')) + '</div><div>' +
      esc(t('可执行文件') + sep + (m.cli_exe || '') + (m.cli_found === false ? ' ' + t('（未找到，客户端配置里请手动改成真实路径）') : '')) + '</div>';
    $('mcpHttpHint').textContent = m.http ? t('保存后 quillmere mcp 会直接以 HTTP 模式启动（只监听本机回环）。stdio 客户端请把这个地址留空。') :
      t('留空则只用 stdio（大多数客户端用这个）。');
    $('mcpNote').textContent = t('改完需要重启 MCP 服务（或在客户端里重新加载）才生效。');
  }

  function showLoadFailed(e) { kit.fillPrefixed($('mcpSummary'), '读取 MCP 配置失败：', kit.errText(e)); }

  function updateDisabled() {
    var ro = $('mcpReadOnly').checked;
    ['mcpAllowWrite', 'mcpIngestAfter', 'mcpMaint', 'mcpWriteDir', 'mcpPaths'].forEach(function (id) { $(id).disabled = ro; });
  }

  // The client snippet's arguments, as the form has them.
  function snippetRequest() { return { client: $('mcpClient').value, readOnly: $('mcpReadOnly').checked }; }
  function showSnippet(s) { $('mcpSnippet').textContent = s == null ? '' : String(s); }
  function showSnippetFailed(e) { $('mcpSnippet').textContent = kit.errText(e); }

  async function copyText(text) {
    var ok = false;
    try {
      await navigator.clipboard.writeText(text);
      ok = true;
    } catch (e) {
      var ta = document.createElement('textarea');
      ta.value = text;
      ta.style.position = 'fixed';
      ta.style.opacity = '0';
      document.body.appendChild(ta);
      ta.select();
      try { ok = document.execCommand('copy'); } catch (e2) { ok = false; }
      ta.remove();
    }
    if (ok) kit.toast('已复制');
    else kit.toast('复制失败，请手动选中复制', 'warn');
  }

  function splitPaths(text) {
    return String(text || '').split(/[,，;；]/).map(function (s) { return s.trim(); }).filter(Boolean);
  }
  function budget(el) {
    var v = parseInt(el.value, 10);
    return isNaN(v) ? 0 : v;
  }

  // The settings to save, as the form has them.
  function readPatch() {
    var current = store.get().mcp || {};
    return {
      allow_write: $('mcpAllowWrite').checked,
      write_dir: kit.trim($('mcpWriteDir').value),
      write_allow_paths: splitPaths($('mcpPaths').value),
      allow_maintenance: $('mcpMaint').checked,
      read_only: $('mcpReadOnly').checked,
      ingest_after_write: $('mcpIngestAfter').checked,
      // 0 keeps the limit the server has.
      max_write_bytes: current.max_write_bytes || 0,
      daily_token_budget: budget($('mcpDaily')),
      weekly_token_budget: budget($('mcpWeekly')),
      http: kit.trim($('mcpHttp').value)
    };
  }

  function setSaving(saving) { $('mcpSave').disabled = saving; }

  // `on` holds the controller's handlers.
  function bind(on) {
    kit.on('mcpReadOnly', 'change', function () { updateDisabled(); on.refreshSnippet(); });
    ['mcpAllowWrite', 'mcpMaint'].forEach(function (id) {
      kit.on(id, 'change', function () {
        if ($(id).checked) $('mcpReadOnly').checked = false;
        updateDisabled();
        on.refreshSnippet();
      });
    });
    kit.on('mcpClient', 'change', on.refreshSnippet);
    kit.on('mcpCopy', 'click', function () { copyText($('mcpSnippet').textContent); });
    kit.on('mcpReveal', 'click', on.revealConfig);
    kit.on('mcpSave', 'click', on.save);
  }

  store.subscribe(['mcp'], function (state) {
    fill(state.mcp);
    updateDisabled();
  });

  qm.agentServerView = {
    bind: bind, showLoadFailed: showLoadFailed, snippetRequest: snippetRequest, showSnippet: showSnippet,
    showSnippetFailed: showSnippetFailed, readPatch: readPatch, setSaving: setSaving
  };
})();
