// The three steps of a first start: the vault, the language model, the data folder. It draws
// what the controller hands it and reads its form back for it.
(function () {
  'use strict';
  var qm = window.qm = window.qm || {};
  var kit = qm.kit;
  var $ = kit.$;
  var esc = kit.esc;

  var PLACEHOLDERS = {
    openai: { base: 'https://api.deepseek.com/v1', model: 'deepseek-chat' },
    anthropic: { base: 'https://api.anthropic.com', model: 'claude-sonnet-4-5' }
  };
  var chosenVault = '';

  function show() {
    var temperature = qm.settingsView.defaults().llm_temperature;
    if (temperature != null) $('obTemp').value = String(temperature);
    $('boot').hidden = true;
    $('onboarding').hidden = false;
    showPane(1);
  }
  function hide() { $('onboarding').hidden = true; }

  function showPane(n) {
    document.querySelectorAll('.ob-pane').forEach(function (p) { p.hidden = Number(p.dataset.pane) !== n; });
    document.querySelectorAll('.ob-steps i').forEach(function (b) { b.classList.toggle('on', Number(b.dataset.step) <= n); });
  }

  function checkLine(kind, html) {
    var cls = kind === 'ok' ? 'ok' : kind === 'warn' ? 'warn' : 'bad';
    return '<div class="notice ' + cls + '">' + window.icon(kind === 'ok' ? 'check' : 'warn') + '<div>' + html + '</div></div>';
  }

  function vault() { return chosenVault; }
  function showVault(path) {
    chosenVault = path;
    kit.setPathBox($('obVault'), chosenVault);
    $('obVault').title = chosenVault;
  }

  function showChecking() { $('obCheck').innerHTML = '<div class="muted small">正在检查…</div>'; }
  function showCheckFailed(e) { $('obCheck').innerHTML = checkLine('bad', kit.prefixedHtml('检查失败：', kit.errText(e))); }

  // The preflight reply `r` for the chosen vault.
  function showCheck(r) {
    var h;
    if (!r.vault_is_dir) h = checkLine('bad', '目录不存在或不是文件夹');
    else if (!r.file_count) h = checkLine('warn', '这个目录里没有找到可索引的文件（Markdown / txt），仍然可以继续（以后加了笔记再点「更新知识库」）');
    else h = checkLine('ok', '<span>找到 </span><b>' + esc(r.file_count) + '</b><span> 个可索引文件（Markdown / txt）</span>');
    if (r.model_present) h += checkLine('ok', '本地 embedding 模型已就绪');
    else {
      h += checkLine('bad', '<span>缺少本地 embedding 模型：</span><b>' + esc(r.model_dir) + '</b><span> 下需要 </span>' +
        '<code>models--BAAI--bge-small-zh-v1.5</code><span> 缓存。</span><br>' +
        '<span>该模型不会联网下载：请把它的 ONNX 导出（model.onnx 或 onnx/model.onnx，以及 tokenizer.json 或 vocab.txt）放进这个缓存目录，然后重新检查。</span>');
    }
    $('obCheck').innerHTML = h;
    $('obNext1').disabled = !(r.vault_is_dir && r.model_present);
  }

  function samePath(a, b) {
    var norm = function (p) { return String(p || '').replace(/[\\/]+$/, '').toLowerCase(); };
    return !!a && !!b && norm(a) !== '' && norm(a) === norm(b);
  }

  function dataDirHint(el, def) {
    el.innerHTML = '<span>留空 = 使用默认目录</span> <span translate="no">' + esc(def) + '</span>' +
      '<span>；也可以填/选别的位置（例如 ~/quillmere-data）。改完保存后请点一次「重建索引」。</span>';
  }

  // The data-folder step as the get_settings reply `r` has it.
  function fillDataDir(r) {
    var paths = r.paths || {};
    var us = r.settings || {};
    if (us.data_dir_override) $('obData').value = us.data_dir_override;
    else if (samePath(paths.data_dir, paths.default_data_dir)) $('obData').value = '';
    else $('obData').value = paths.data_dir || '';
    dataDirHint($('obDataHint'), paths.default_data_dir || '');
    // The placeholder names the default the hint names: the program's own.
    if (paths.default_data_dir) $('obData').placeholder = '留空 = 默认（' + paths.default_data_dir + '）';
  }
  function setDataDir(path) { $('obData').value = path; }

  // The settings of the three steps and the key typed (null when none). The values the user
  // did not choose are the program's defaults; one it has not reported is left out and takes
  // its default there.
  function read() {
    var defaults = qm.settingsView.defaults();
    var settings = {
      vault_path: chosenVault,
      llm_base_url: kit.trim($('obBase').value),
      llm_model: kit.trim($('obModel').value),
      llm_api_style: $('obStyle').value === 'anthropic' ? 'anthropic' : 'openai',
      llm_temperature: qm.settingsView.temperature($('obTemp')),
      prefer_opinion: $('preferOpinion').checked,
      time_decay_enabled: $('timeDecay').checked,
      local_api_enabled: false,
      local_api_port: defaults.local_api_port,
      onboarding_done: true,
      global_shortcut: defaults.global_shortcut,
      data_dir_override: kit.trim($('obData').value)
    };
    var key = $('obKey').value;
    return { settings: settings, key: key === '' ? null : key };
  }

  function setFinishing(finishing) { $('obFinish').disabled = finishing; }
  function showFinishFailed(e) {
    var note = $('obNote');
    kit.fillPrefixed(note, '初始化失败：', kit.errText(e));
    note.className = 'small bad-text';
  }

  // `on` holds the controller's handlers.
  function bind(on) {
    kit.on('obBrowse', 'click', on.chooseVault);
    kit.on('obNext1', 'click', function () { showPane(2); });
    kit.on('obBack2', 'click', function () { showPane(1); });
    kit.on('obNext2', 'click', on.toDataStep);
    kit.on('obBack3', 'click', function () { showPane(2); });
    kit.on('obDataBrowse', 'click', function () { on.pickDataDir(setDataDir); });
    kit.on('obFinish', 'click', on.finish);
    kit.on('obStyle', 'change', function () {
      var p = PLACEHOLDERS[$('obStyle').value] || PLACEHOLDERS.openai;
      $('obBase').placeholder = p.base;
      $('obModel').placeholder = p.model;
    });
  }

  qm.onboardingView = {
    bind: bind, show: show, hide: hide, showPane: showPane, vault: vault, showVault: showVault,
    showChecking: showChecking, showCheck: showCheck, showCheckFailed: showCheckFailed, fillDataDir: fillDataDir,
    read: read, setFinishing: setFinishing, showFinishFailed: showFinishFailed
  };
})();
