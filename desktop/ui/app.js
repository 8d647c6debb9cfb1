// The page's controller: the start, entering the main view, the events of the program, and
// what the user asks for (questions, chats, updates, settings, the tools), each told to the
// store. It alone calls the program's commands and changes the store, always with new values;
// the views bind their elements to its handlers and draw what it gives them.
(function () {
  'use strict';
  var qm = window.qm;
  var kit = qm.kit;
  var api = qm.api;
  var store = qm.store;
  var EVENTS = qm.EVENTS;
  var bootView = qm.bootView;
  var chat = qm.chatView;
  var onboarding = qm.onboardingView;
  var settings = qm.settingsView;
  var agentServer = qm.agentServerView;
  var tools = qm.toolsView;
  var t = kit.t;
  var toast = kit.toast;
  var errText = kit.errText;
  var num = kit.num;
  var fmtMs = kit.fmtMs;

  function state() { return store.get(); }

  // ---------- start ----------
  async function boot() {
    try {
      bootView.installErrorHandlers();
      bootView.startClock();
      window.injectIcons();
      qm.listen(EVENTS.ENGINE_PROGRESS, function (p) { chat.showProgress(p); });
      qm.listen(EVENTS.AUTO_INGEST, onAutoIngest);
      qm.listen(EVENTS.LLM_DELTA, onDelta);
      qm.listen(EVENTS.ENGINE_READY, function (st) { enterApp(st); });
      qm.listen(EVENTS.ENGINE_ERROR, function (msg) { bootView.fail('引擎初始化', msg); });
      qm.listen(EVENTS.TRAY_INGEST, function () { if (state().ready && !state().busy) doIngest(); });
      try { store.set({ settings: await api.get_settings() }); } catch (e) { /* each dialog reads the settings again */ }
    } catch (e) {
      bootView.fail('启动界面', e);
      return;
    }
    await waitForEngine();
  }

  async function waitForEngine() {
    var fails = 0;
    var lastMsg = '';
    for (var i = 0; i <= bootView.WAIT_LIMIT; i++) {
      if (bootView.failed() && i > 0) return false;
      if (i > 0) bootView.paintWaiting(fails, lastMsg);
      try {
        var st = await api.app_status();
        fails = 0;
        store.set({ status: st });
        if (st && st.configured === false) {
          onboarding.show();
          return true;
        }
        if (st && st.ready) {
          await enterApp(st);
          return true;
        }
        // The opening already failed (its event may have come before this page listened).
        if (st && st.engine_error) {
          if (!bootView.failed()) bootView.fail('引擎初始化', st.engine_error);
          return false;
        }
      } catch (e) {
        fails++;
        lastMsg = errText(e);
        if (fails >= 5) {
          bootView.fail('读取应用状态', lastMsg);
          return false;
        }
      }
      await kit.sleep(1000);
    }
    if (!bootView.failed()) bootView.fail('等待引擎就绪', '超过 ' + bootView.WAIT_LIMIT + ' 秒仍未就绪', true);
    return false;
  }

  // The ready event and the status poll both lead here; the page enters its main view once,
  // so a later caller never repaints over what the user has done since.
  var entry = null;
  function enterApp(st) {
    if (entry) return entry;
    if (st) store.set({ status: st });
    entry = (async function () {
      try {
        await afterReady();
        chat.showMain();
      } catch (e) {
        entry = null;
        bootView.fail('进入主界面', e);
      }
    })();
    return entry;
  }

  // Saved settings reopened the engine: its status is the reply.
  async function enterAfterSave(st) {
    store.set({ status: st, ready: true });
    chat.showMain();
    await afterReady();
  }

  async function afterReady() {
    store.set({ ready: true });
    await refreshStatus();
    var cols = await api.collections();
    cols = Array.isArray(cols) ? cols : [];
    var col = state().col;
    if (cols.length && !cols.some(function (c) { return c.id === col; })) col = cols[0].id;
    store.set({ cols: cols, col: col });
    chat.showAskDefaults(settings.defaultSourceCount(), state().settings && state().settings.settings);
    loadSessions();
    chat.render();
    if (state().status && state().status.llm_configured === false) {
      toast('未配置大模型：当前为纯检索模式，提问会直接给出最相关的原文片段', 'warn');
    }
  }

  async function refreshStatus() {
    var st;
    try {
      st = await api.app_status();
    } catch (e) {
      toast('读取状态失败：', 'bad', errText(e));
      return;
    }
    store.set({ status: st });
    if (st && st.startup_warning && !state().startupWarningShown) {
      store.set({ startupWarningShown: true });
      toast(String(st.startup_warning), 'bad');
    }
  }

  // The program's version and folders, read once.
  async function appInfo() {
    var a = state().appInfo;
    if (a) return a;
    a = await api.app_info();
    store.set({ appInfo: a });
    return a;
  }

  async function loadAppInfo() {
    var info;
    try {
      info = await appInfo();
      chat.showVersion(info);
      settings.showVersion(info);
    } catch (e) {
      chat.showVersionUnknown();
      return;
    }
    await qm.setWindowTitle('Quillmere  v' + info.version);
  }

  // ---------- events ----------
  function onAutoIngest(p) {
    p = p || {};
    if (p.kind === 'ingested' && p.changed > 0) {
      toast('已自动收进 ' + p.changed + ' 篇新笔记（' + fmtMs(p.elapsed_ms) + '）');
      refreshStatus();
    } else if (p.kind === 'failed') {
      toast('自动入库失败（不影响检索）：', 'bad', p.message == null ? '' : String(p.message));
    } else if (p.kind === 'inbox') {
      var report = inboxReport(p);
      toast(report.parts, report.kind);
      refreshStatus();
    }
  }

  // What one inbox pass did, each thing once, with the reasons of the documents it set aside
  // and how to try them again. The watcher reports a pass only when it did something new.
  function inboxReport(p) {
    var parts = ['收件箱：'];
    var kind = '';
    var refusals = Array.isArray(p.refusals) ? p.refusals : [];
    // The documents of one kind by name, a refused one with its reason.
    function named(interrupted) {
      refusals.forEach(function (r) {
        if (!r || !!r.interrupted !== interrupted) return;
        var name = String(r.file || '').replace(/^\.inbox-failed\//, '');
        if (interrupted) parts.push({ detail: name });
        else parts.push({ detail: name + ':' }, { detail: String(r.reason || '') });
      });
    }
    if (p.moved > 0) parts.push('搬入 ' + p.moved + ' 个文本文件。');
    if (p.converted > 0) parts.push('转换了 ' + p.converted + ' 个文档。');
    if (p.duplicates > 0) parts.push(p.duplicates + ' 个与之前转换过的相同，已归档，没有生成新笔记。');
    if (p.pending > 0) parts.push('还有 ' + p.pending + ' 个文档等待转换。');
    if (p.refused > 0) {
      kind = 'warn';
      parts.push(p.refused + ' 个无法转换，已移到 .inbox-failed：');
      named(false);
      parts.push('原因见"系统诊断"；改好后放回 .inbox 可以再试一次。');
    }
    if (p.interrupted > 0) {
      kind = 'warn';
      parts.push(p.interrupted + ' 个在转换途中程序退出，已移到 .inbox-failed，不会再自动转换：');
      named(true);
      parts.push('放回 .inbox 可以再试一次。');
    }
    if (p.not_convertible > 0) {
      kind = 'warn';
      parts.push(p.not_convertible + ' 个不是可转换的类型，留在 .inbox（可转换：pdf、csv、htm、html、docx、pptx、xlsx、epub）。');
    }
    if (p.failed > 0) {
      kind = 'warn';
      parts.push(p.failed + ' 个文档这次没能处理。', '详情见日志，下次处理收件箱时会自动重试。');
    }
    return { parts: parts, kind: kind };
  }

  // A fragment names its question when the question was asked with a stream id; fragments of
  // another page's question are not this page's.
  function onDelta(p) {
    var pending = state().pending;
    if (!pending || !pending.text) return;
    var frag;
    if (p && typeof p === 'object') {
      if (p.stream_id !== pending.streamId) return;
      frag = p.text == null ? '' : String(p.text);
    } else {
      frag = typeof p === 'string' ? p : (p == null ? '' : String(p));
    }
    chat.appendStream(pending, frag);
  }

  // ---------- chats ----------
  async function loadSessions() {
    var sessions;
    try {
      var list = await api.sessions_list();
      sessions = Array.isArray(list) ? list : [];
    } catch (e) {
      sessions = [];
    }
    store.set({ sessions: sessions });
  }

  async function openSession(id) {
    try {
      var r = await api.sessions_get({ sessionId: id });
      var msgs = (r.messages || []).map(function (m) {
        return {
          role: m.role, content: m.content,
          sources: Array.isArray(m.sources) && m.sources.length ? m.sources : null,
          status: m.retrieval_status
        };
      });
      // The session whose question is still running is shown as this window has it: the stored
      // messages lack that question until its answer is stored.
      var pending = state().pending;
      if (pending && pending.sid && r.session && pending.sid === r.session.session_id) msgs = pending.conv;
      var patch = { cur: r.session, msgs: msgs };
      if (r.session && r.session.collection_id) patch.col = r.session.collection_id;
      store.set(patch);
      kit.closeDrawers();
    } catch (e) {
      toast('打开会话失败：', 'bad', errText(e));
    }
  }

  function newChat() {
    store.set({ cur: null, msgs: [] });
    kit.closeDrawers();
    chat.focusQuestion();
  }

  function chooseCol(id) { store.set({ col: id }); }

  // What keeps the page busy: 'ask', 'ingest' or 'reindex'; false when idle.
  function setBusy(b) { store.set({ busy: b || false }); }

  var streamSeq = 0;
  function newStreamId() {
    var rnd = window.crypto && window.crypto.getRandomValues ?
      Array.prototype.map.call(window.crypto.getRandomValues(new Uint32Array(2)), function (n) { return n.toString(36); }).join('') :
      String(Math.random()).slice(2);
    return 'q' + (++streamSeq) + '-' + rnd;
  }

  // At most 24 UTF-16 units, never half of a character: a lone surrogate is refused by the
  // program and the chat would lose its title.
  function titleOf(question) {
    var cut = question.slice(0, 24);
    return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
  }

  // The question belongs to the conversation it was asked in: opening another conversation
  // while it runs leaves the answer with its own, which is shown again when reopened.
  async function doAsk(relaxed) {
    var question = chat.question();
    if (!question || state().busy || !state().ready) return;
    // Refused here, before a chat is made or the composer cleared: the note says why.
    if (chat.questionTooLong()) return;
    setBusy('ask');
    kit.hintDefault();
    var asked = state().msgs;
    var session = state().cur;
    var col = state().col;
    if (!session) {
      try {
        session = await api.sessions_create({ title: titleOf(question), collection: col });
        if (state().msgs === asked && !state().cur) store.set({ cur: session });
      } catch (e) {
        toast('创建会话失败：', 'bad', errText(e));
      }
    }
    var conv = asked.concat([{ role: 'user', content: question, sources: null }]);
    chat.clearQuestion();
    var pending = Object.assign(chat.pendingBubble(), {
      conv: conv, sid: session ? session.session_id : null, streamId: newStreamId()
    });
    // Still on the screen, the conversation shows the question with its bubble.
    if (state().msgs === asked) store.set({ msgs: conv, pending: pending });
    else store.set({ pending: pending });
    var answer;
    try {
      var options = chat.askOptions();
      var r = await api.ask({
        question: question, collection: state().col, finalK: options.finalK,
        preferOpinion: options.preferOpinion, timeDecay: options.timeDecay,
        sessionId: pending.sid, lang: kit.uiLang(), relaxed: !!relaxed, streamId: pending.streamId
      });
      answer = { role: 'assistant', content: r.answer, sources: r.sources, data: r };
    } catch (e) {
      answer = { role: 'assistant', content: '', error: errText(e), sources: null };
    }
    // The session reopened meanwhile shows the whole exchange of this window.
    if (chat.pendingHere(state())) store.set({ msgs: pending.conv.concat([answer]), pending: null, busy: false });
    else store.set({ pending: null, busy: false });
    loadSessions();
  }

  function relaxedReask(i) {
    if (state().busy) return;
    var prev = state().msgs[i - 1];
    if (!prev || prev.role !== 'user' || !prev.content) return;
    chat.setQuestion(prev.content);
    doAsk(true);
  }

  // ---------- updates ----------
  async function doIngest() {
    if (state().busy || !state().ready) return;
    setBusy('ingest');
    kit.hintDefault();
    chat.showProgress({ message: '准备扫描…', total: 0 });
    try {
      var r = await api.ingest();
      if (r.errors && r.errors.length) {
        toast('更新完成但有 ' + r.errors.length + ' 个文件出错：', 'warn', r.errors[0]);
      } else if (!num(r.chunks_written) && !num(r.indexed)) {
        // Nothing had changed (an update running meanwhile may have done the work).
        toast('更新完成：扫描 ' + num(r.scanned) + ' 篇，没有需要更新的笔记（' + fmtMs(r.elapsed_ms) + '）');
      } else {
        toast('更新完成：扫描 ' + num(r.scanned) + ' 篇，写入 ' + num(r.chunks_written) + ' 个切片，新索引 ' +
          num(r.indexed) + ' 个（' + fmtMs(r.elapsed_ms) + '）');
      }
    } catch (e) {
      toast('更新失败：', 'bad', errText(e));
    }
    chat.hideProgress(600);
    setBusy(false);
    refreshStatus();
    loadSessions();
  }

  async function doReindex() {
    if (state().busy || !state().ready) return;
    var ok = await kit.confirmBox(['重建索引会删除并重新生成全部向量与全文索引。',
      '笔记原文与数据库不会被动，但这一步在 5 万切片规模下可能耗时几分钟。继续？']);
    if (!ok || state().busy) return;
    setBusy('reindex');
    kit.hintDefault();
    chat.showProgress({ message: '准备重建…', total: 0 });
    try {
      var r = await api.reindex();
      toast('重建完成：' + num(r.indexed) + ' 个切片，向量 ' + num(r.vector_rows) + ' 行，BM25 ' + num(r.bm25_docs) +
        ' 篇（' + fmtMs(r.elapsed_ms) + '）');
    } catch (e) {
      toast('重建失败：', 'bad', errText(e));
    }
    chat.hideProgress(600);
    setBusy(false);
    refreshStatus();
  }

  async function openSrc(uri, path) {
    try {
      if (/^obsidian:/i.test(uri)) await api.open_source({ uri: uri });
      else await api.reveal_path({ path: path });
    } catch (e) {
      try {
        await api.reveal_path({ path: path });
        toast('没能唤起 Obsidian（可能未安装或未注册协议），已改为在文件管理器中定位', 'warn');
      } catch (e2) {
        // Neither a note app nor a file manager is registered here: the file is named instead,
        // with the vault's folder when the source names it inside the vault.
        var us = state().settings && state().settings.settings;
        var vault = us && us.vault_path ? String(us.vault_path).replace(/[\\/]+$/, '') : '';
        var file = vault && !/^([\\/]|[A-Za-z]:)/.test(path) ? vault + '/' + path : path;
        toast('没有程序能打开这条来源（没有注册 Obsidian，也没有文件管理器）。请自己打开这个文件：', 'bad', file);
      }
    }
  }

  function openDataDir() {
    api.open_data_dir().catch(function (e) { toast('打开失败：', 'bad', errText(e)); });
  }

  // A folder picked for a data-folder field, handed to `into`.
  async function pickDataDir(into) {
    try {
      var p = await api.pick_data_dir();
      if (p) into(String(p));
    } catch (e) {
      toast('选择数据目录失败：', 'bad', errText(e));
    }
  }

  // ---------- first start ----------
  async function chooseVault() {
    var p;
    try {
      p = await api.pick_vault();
    } catch (e) {
      toast('打开目录选择器失败：', 'bad', errText(e));
      return;
    }
    if (!p) return;
    onboarding.showVault(String(p));
    runPreflight();
  }

  async function runPreflight() {
    onboarding.showChecking();
    var r;
    try {
      r = await api.preflight({ vaultPath: onboarding.vault() });
    } catch (e) {
      onboarding.showCheckFailed(e);
      return;
    }
    onboarding.showCheck(r);
  }

  async function toDataStep() {
    try {
      var r = await api.get_settings();
      store.set({ settings: r });
      onboarding.fillDataDir(r);
    } catch (e) { /* the field and hint keep what they had */ }
    onboarding.showPane(3);
  }

  async function finishOnboarding() {
    var form = onboarding.read();
    onboarding.setFinishing(true);
    bootView.show('正在载入本地 embedding 模型…');
    try {
      var st = await api.save_settings({ settings: form.settings, llmApiKey: form.key, localApiPassword: null });
      onboarding.hide();
      await enterAfterSave(st);
      doIngest();
    } catch (e) {
      bootView.hide();
      onboarding.setFinishing(false);
      onboarding.showFinishFailed(e);
    }
  }

  // ---------- settings ----------
  async function openSettings() {
    var r;
    try {
      r = await api.get_settings();
    } catch (e) {
      toast('读取设置失败：', 'bad', errText(e));
      return false;
    }
    store.set({ settings: r });
    settings.fill(r);
    var us = r.settings || {};
    api.auto_ingest_status().then(settings.showAutoIngest, function () {});
    api.preflight({ vaultPath: us.vault_path || '' }).then(settings.showModelCheck, function () {});
    openTab('general');
    settings.openDialog();
    return true;
  }

  async function openAbout() {
    if (await openSettings()) openTab('about');
  }

  function openTab(name) {
    var shown = settings.setTab(name);
    if (shown === 'mcp') loadAgentServer();
    if (shown === 'about') loadAbout();
  }

  async function saveSettings() {
    var form = settings.read();
    // Saved from the screen of a failed start, the settings lead into the main view.
    var fromFailedStart = !chat.mainShown();
    settings.setSaving(true);
    bootView.show('正在重新加载引擎…');
    try {
      var st = await api.save_settings({ settings: form.settings, llmApiKey: form.key, localApiPassword: null });
      settings.closeDialog();
      if (fromFailedStart) await enterApp(st);
      else await enterAfterSave(st);
      if (form.needReindex) {
        toast('嵌入模型已切换——现在点顶栏「重建索引」，或让接下来的入库自动重建（bge-m3 约 1 小时）', 'bad');
      } else {
        toast('设置已保存，引擎已重新加载');
      }
    } catch (e) {
      if (fromFailedStart) bootView.fail('重新加载引擎', e);
      else bootView.hide();
      toast('保存失败：', 'bad', errText(e));
    }
    settings.setSaving(false);
  }

  async function pickVault() {
    try {
      var p = await api.pick_vault();
      if (!p) return;
      settings.showPickedVault(String(p));
    } catch (e) {
      toast('选择目录失败：', 'bad', errText(e));
    }
  }

  async function loadAbout() {
    var a;
    try {
      a = await appInfo();
    } catch (e) {
      settings.showAboutFailed(e);
      return;
    }
    settings.showAbout(a);
  }

  async function checkForUpdate() {
    settings.showUpdateChecking();
    try {
      settings.showUpdate(await api.update_check());
    } catch (e) {
      settings.showUpdateFailed('检查失败', e);
    }
  }

  async function installUpdate() {
    settings.showInstalling();
    try {
      settings.showInstalled(await api.update_install());
    } catch (e) {
      settings.showUpdateFailed('安装失败', e);
    }
  }

  // ---------- the agent server's settings ----------
  function showAgentServer(m) {
    store.set({ mcp: m || {} });
    refreshSnippet();
  }

  async function loadAgentServer() {
    var m;
    try {
      m = await api.mcp_status();
    } catch (e) {
      agentServer.showLoadFailed(e);
      return;
    }
    showAgentServer(m);
  }

  async function refreshSnippet() {
    try {
      agentServer.showSnippet(await api.mcp_client_config(agentServer.snippetRequest()));
    } catch (e) {
      agentServer.showSnippetFailed(e);
    }
  }

  async function saveAgentServer() {
    var patch = agentServer.readPatch();
    agentServer.setSaving(true);
    try {
      showAgentServer(await api.save_mcp_settings({ patch: patch }));
      toast(t('MCP 设置已保存（重启 MCP 服务后生效）'));
    } catch (e) {
      toast('保存失败：', 'bad', errText(e));
    }
    agentServer.setSaving(false);
  }

  function revealAgentServerConfig() {
    api.reveal_path({ path: (state().mcp && state().mcp.config_file) || '' })
      .catch(function (e) { toast('打开失败：', 'bad', errText(e)); });
  }

  // ---------- the tool dialogs ----------
  function openAgentActivity() {
    tools.openAgent();
    reloadAgentActivity();
  }

  async function reloadAgentActivity() {
    tools.showActivityLoading();
    var a;
    try {
      a = await api.agent_activity({ limit: 40 });
    } catch (e) {
      tools.showActivityFailed(e);
      return;
    }
    tools.showActivity(a);
  }

  function openDoctor(overBoot) {
    tools.openDoctor(overBoot);
    reloadDoctor();
  }

  async function reloadDoctor() {
    tools.showDoctorRunning();
    var r;
    try {
      r = await api.doctor();
    } catch (e) {
      tools.showDoctorFailed(e);
      return;
    }
    tools.showDoctor(r);
  }

  // ---------- wiring ----------
  function bind() {
    onboarding.bind({ chooseVault: chooseVault, toDataStep: toDataStep, pickDataDir: pickDataDir, finish: finishOnboarding });
    settings.bind({
      openTab: openTab, save: saveSettings, pickVault: pickVault, pickDataDir: pickDataDir,
      checkForUpdate: checkForUpdate, installUpdate: installUpdate
    });
    agentServer.bind({ refreshSnippet: refreshSnippet, revealConfig: revealAgentServerConfig, save: saveAgentServer });
    tools.bind({
      openAgent: openAgentActivity, reloadAgent: reloadAgentActivity, openDoctor: openDoctor, reloadDoctor: reloadDoctor
    });
    chat.bind({
      newChat: newChat, chooseCol: chooseCol, openSession: openSession, openSettings: openSettings,
      openDataDir: openDataDir, openAbout: openAbout, ingest: doIngest, reindex: doReindex, ask: doAsk,
      relaxedReask: relaxedReask, openSource: openSrc
    });
    bootView.bind({ openSettings: openSettings });
    kit.bindDialogs();
    loadAppInfo();
  }

  bind();
  boot();
})();
