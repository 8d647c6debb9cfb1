// The settings dialog: its tabs, the general and model settings with the program's defaults
// and embedding models, and the version tab. It draws what the controller hands it and reads
// its form back for it.
(function () {
  'use strict';
  var qm = window.qm = window.qm || {};
  var kit = qm.kit;
  var store = qm.store;
  var $ = kit.$;
  var esc = kit.esc;
  var trim = kit.trim;

  // What each model is good for; the list itself and the dimensions are the program's.
  var MODEL_NOTE = {
    'bge-small-zh-v1.5': '纯中文、快',
    'bge-large-zh-v1.5': '纯中文、更准、较慢',
    'bge-m3': '中英文都强、慢（建库约 1 小时）'
  };
  var TABS = ['general', 'model', 'mcp', 'about'];
  var pickedVault = null;

  function reply() { return store.get().settings || {}; }
  // The settings a fresh install has, as the program reports them (empty until it answered).
  function defaults() {
    var d = Object.assign({}, reply().defaults || {});
    delete d.final_k;
    return d;
  }
  function defaultSourceCount() { return (reply().defaults || {}).final_k; }
  function embeddingModels() { return Array.isArray(reply().embedding_models) ? reply().embedding_models : []; }
  function findModel(name) {
    return embeddingModels().filter(function (m) { return m.name === name; })[0] || null;
  }

  // An empty or unreadable temperature is the default one (undefined while it is unknown, so
  // that the program applies its own).
  function temperature(el) {
    var v = parseFloat(el.value);
    return isNaN(v) ? (reply().defaults || {}).llm_temperature : v;
  }

  function fillModels(current) {
    var select = $('setEmb');
    select.innerHTML = embeddingModels().map(function (m) {
      var note = MODEL_NOTE[m.name];
      var label = m.name + ' · ' + m.dim + ' 维' + (note ? ' · ' + note : '');
      return '<option value="' + esc(m.name) + '">' + esc(label) + '</option>';
    }).join('');
    if (findModel(current)) select.value = current;
  }

  // The tab shown: one of the four, else the general one.
  function setTab(name) {
    if (TABS.indexOf(name) < 0) name = 'general';
    document.querySelectorAll('.set-tabs [data-tab]').forEach(function (b) { b.classList.toggle('on', b.dataset.tab === name); });
    document.querySelectorAll('.set-pane').forEach(function (p) { p.hidden = p.dataset.pane !== name; });
    $('setFoot').hidden = !(name === 'general' || name === 'model');
    return name;
  }

  // The form as the get_settings reply `r` has it.
  function fill(r) {
    var us = r.settings || {};
    var paths = r.paths || {};
    pickedVault = null;
    if (us.vault_path) kit.setPathBox($('setVault'), us.vault_path);
    else $('setVault').textContent = '（未设置）';
    $('setDataDir').value = us.data_dir_override || '';
    $('setAutoIngest').checked = us.auto_ingest !== false;
    $('setInbox').checked = us.auto_handle_inbox === true;
    $('setShortcut').value = us.global_shortcut || '';
    $('setStyle').value = us.llm_api_style === 'anthropic' ? 'anthropic' : 'openai';
    $('setBase').value = us.llm_base_url || '';
    $('setModel').value = us.llm_model || '';
    $('setTemp').value = us.llm_temperature == null ? '' : us.llm_temperature;
    $('setFast').value = us.llm_fast_model || '';
    $('setKey').value = '';
    $('setDataDir').placeholder = '留空 = 默认（' + (paths.default_data_dir || '') + '）';
    $('setDataEff').textContent = '当前生效：' + (paths.data_dir || '—');
    $('setKeyState').textContent = r.llm_api_key_set ? '（已保存）' : '（未保存）';
    var keyErr = r.llm_api_key_error ? String(r.llm_api_key_error) : '';
    $('setKeyErr').textContent = keyErr;
    $('setKeyErr').hidden = !keyErr;
    $('setNote').textContent = r.note || '';
    $('setPaths').innerHTML = '<div>' + esc('配置：' + (paths.config_file || '')) + '</div><div>' +
      esc('数据：' + (paths.data_dir || '')) + '</div><div>' + esc('模型：' + (paths.model_dir || '')) + '</div>';
    var emb = trim(us.embedding_model);
    fillModels(emb);
    $('setEmbLine').textContent = '当前：' + (emb || '—') + '（' + (us.embedding_dim == null ? '?' : us.embedding_dim) +
      ' 维）　·　目录：' + (paths.model_dir || '');
    $('setEmbPre').textContent = '';
  }

  function showAutoIngest(a) {
    $('setAutoState').textContent = a.running ? '· 监听中' : a.enabled ? '· 未启动（保存后重启引擎）' : '· 已关闭';
  }
  function showModelCheck(p) {
    $('setEmbPre').textContent = p.model_present ? '　·　已就绪（' + p.model_source + '）' : '　·　⚠ 该模型文件缺失，检索会失败';
  }

  function openDialog() {
    if (!$('app').hidden && $('boot').hidden) $('dlgSettings').classList.remove('over-boot');
    else $('dlgSettings').classList.add('over-boot');
    kit.openDialog('dlgSettings');
  }
  function closeDialog() { kit.closeDialog('dlgSettings'); }

  // The settings to save: the loaded ones with the form's changes, the key typed (null when
  // none), and whether the embedding model changed from a chosen one.
  function read() {
    var loaded = reply().settings || {};
    var s = Object.assign({}, loaded);
    s.vault_path = pickedVault || loaded.vault_path || '';
    s.data_dir_override = trim($('setDataDir').value);
    s.auto_ingest = $('setAutoIngest').checked;
    s.auto_handle_inbox = $('setInbox').checked;
    s.global_shortcut = trim($('setShortcut').value);
    s.llm_api_style = $('setStyle').value;
    s.llm_base_url = trim($('setBase').value);
    s.llm_model = trim($('setModel').value);
    s.llm_temperature = temperature($('setTemp'));
    s.llm_fast_model = trim($('setFast').value);
    s.onboarding_done = true;
    var needReindex = false;
    var model = findModel($('setEmb').value);
    if (model) {
      s.embedding_model = model.name;
      s.embedding_dim = model.dim;
      needReindex = !!trim(loaded.embedding_model) && trim(loaded.embedding_model) !== model.name;
    }
    var key = $('setKey').value;
    return { settings: s, key: key === '' ? null : key, needReindex: needReindex };
  }

  function setSaving(saving) { $('setSave').disabled = saving; }

  function showPickedVault(path) {
    pickedVault = path;
    kit.setPathBox($('setVault'), pickedVault);
  }
  function setDataDir(path) { $('setDataDir').value = path; }

  // ---------- version tab ----------
  function kv(label, value) {
    var v = value == null || value === '' ? '—' : value;
    return '<div><b>' + esc(label) + '</b>　' + esc(v) + '</div>';
  }

  // Each part a span of its own; one of the program's fixed texts follows the page's language.
  function setNoteParts(parts) {
    var note = $('updNote');
    note.textContent = '';
    parts.forEach(function (p, i) {
      if (i) note.appendChild(document.createTextNode('　·　'));
      var span = document.createElement('span');
      kit.setProgramText(span, p);
      note.appendChild(span);
    });
  }

  function showVersion(a) { $('setVer').textContent = 'v' + a.version; }

  function showAbout(a) {
    $('aboutVer').textContent = 'v' + a.version + '　·　' + a.profile + ' 构建　·　' + a.os + '/' + a.arch;
    $('aboutInfo').innerHTML = kv('引擎索引版本', a.index_version) + kv('桌面框架', a.shell_version) +
      kv('可执行文件', a.exe) + kv('配置文件', a.config_file) + kv('数据目录', a.data_dir);
    $('aboutPaths').innerHTML = '<div>' + esc('数据：' + (a.data_dir || '')) + '</div><div>' + esc('模型：' + (a.model_dir || '')) +
      '</div><div>' + esc('配置：' + (a.config_file || '')) + '</div>';
    $('updEndpoint').textContent = '更新清单：' + (a.updater_endpoint || '');
  }
  function showAboutFailed(e) { kit.fillPrefixed($('aboutInfo'), '读取版本信息失败：', kit.errText(e)); }

  function setChip(text, kind) {
    var c = $('updChip');
    c.textContent = text;
    c.className = 'chip small-chip' + (kind ? ' ' + kind : '');
  }

  function showUpdateChecking() {
    setChip('检查中…');
    $('updInstall').hidden = true;
  }
  // The update_check reply `r`.
  function showUpdate(r) {
    if (r.available) {
      setChip('有新版本 ' + r.version, 'warn');
      var parts = [];
      if (r.notes) parts.push(String(r.notes));
      if (r.date) parts.push('发布：' + r.date);
      parts.push('（当前 v' + r.current + '）');
      setNoteParts(parts);
      $('updInstall').hidden = false;
    } else {
      setChip('已是最新');
      setNoteParts(['当前 v' + r.current + '，更新清单里没有更新的版本。']);
    }
  }
  function showInstalling() {
    setChip('下载中…');
    setNoteParts(['正在下载安装包，进度见顶部进度条；完成后程序会自动重启。']);
  }
  function showInstalled(msg) {
    setChip('已下载');
    setNoteParts([msg == null ? '' : String(msg)]);
  }
  // `chip` names what failed; the note is the program's error.
  function showUpdateFailed(chip, e) {
    setChip(chip, 'bad');
    setNoteParts([kit.errText(e)]);
  }

  // `on` holds the controller's handlers.
  function bind(on) {
    document.querySelectorAll('.set-tabs [data-tab]').forEach(function (b) {
      b.addEventListener('click', function () { on.openTab(b.dataset.tab); });
    });
    kit.on('setSave', 'click', on.save);
    kit.on('setVaultBrowse', 'click', on.pickVault);
    kit.on('setDataBrowse', 'click', function () { on.pickDataDir(setDataDir); });
    kit.on('updCheck', 'click', on.checkForUpdate);
    kit.on('updInstall', 'click', on.installUpdate);
  }

  qm.settingsView = {
    bind: bind, setTab: setTab, fill: fill, showAutoIngest: showAutoIngest, showModelCheck: showModelCheck,
    openDialog: openDialog, closeDialog: closeDialog, read: read, setSaving: setSaving,
    showPickedVault: showPickedVault, showVersion: showVersion, showAbout: showAbout, showAboutFailed: showAboutFailed,
    showUpdateChecking: showUpdateChecking, showUpdate: showUpdate, showInstalling: showInstalling,
    showInstalled: showInstalled, showUpdateFailed: showUpdateFailed,
    defaults: defaults, defaultSourceCount: defaultSourceCount, temperature: temperature
  };
})();
