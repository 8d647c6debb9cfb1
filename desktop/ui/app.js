// The page's controller: the start, entering the main view, the events of the program, and
// what the user asks for (questions, chats, updates), each told to the store.
(function () {
  'use strict';
  var qm = window.qm;
  var kit = qm.kit;
  var api = qm.api;
  var store = qm.store;
  var EVENTS = qm.EVENTS;
  var bootView = qm.bootView;
  var chat = qm.chatView;
  var $ = kit.$;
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
          qm.onboardingView.show();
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

  function showMain() {
    bootView.hide();
    $('app').hidden = false;
    document.documentElement.setAttribute('data-view', 'main');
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
        showMain();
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
    showMain();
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
    var sourceCount = qm.settingsView.defaultSourceCount();
    if (sourceCount != null) {
      $('topk').value = String(sourceCount);
      $('topkVal').textContent = $('topk').value;
    }
    var us = state().settings && state().settings.settings;
    if (us) {
      $('preferOpinion').checked = us.prefer_opinion !== false;
      $('timeDecay').checked = us.time_decay_enabled !== false;
    }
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

  async function loadAppInfo() {
    var info;
    try {
      info = await qm.settingsView.appInfo();
      $('verLine').textContent = 'v' + info.version + ' · ' + info.profile;
      $('setVer').textContent = 'v' + info.version;
    } catch (e) {
      $('verLine').textContent = 'v?';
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
    $('q').focus();
  }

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
    var question = kit.trim($('q').value);
    if (!question || state().busy || !state().ready) return;
    // Refused here, before a chat is made or the composer cleared: the note says why.
    if (chat.questionTooLong()) return;
    setBusy('ask');
    kit.hintDefault();
    var conv = state().msgs;
    var session = state().cur;
    var col = state().col;
    if (!session) {
      try {
        session = await api.sessions_create({ title: titleOf(question), collection: col });
        if (state().msgs === conv && !state().cur) store.set({ cur: session });
      } catch (e) {
        toast('创建会话失败：', 'bad', errText(e));
      }
    }
    conv.push({ role: 'user', content: question, sources: null });
    $('q').value = '';
    chat.autosize();
    var pending = chat.pendingBubble();
    pending.conv = conv;
    pending.sid = session ? session.session_id : null;
    pending.streamId = newStreamId();
    store.set({ pending: pending });
    try {
      var r = await api.ask({
        question: question, collection: state().col, finalK: Number($('topk').value),
        preferOpinion: $('preferOpinion').checked, timeDecay: $('timeDecay').checked,
        sessionId: pending.sid, lang: kit.uiLang(), relaxed: !!relaxed, streamId: pending.streamId
      });
      conv.push({ role: 'assistant', content: r.answer, sources: r.sources, data: r });
    } catch (e) {
      conv.push({ role: 'assistant', content: '', error: errText(e), sources: null });
    }
    // The session reopened meanwhile shows the whole exchange of this window.
    if (chat.pendingHere(state())) store.set({ msgs: conv, pending: null, busy: false });
    else store.set({ pending: null, busy: false });
    loadSessions();
  }

  function relaxedReask(i) {
    if (state().busy) return;
    var prev = state().msgs[i - 1];
    if (!prev || prev.role !== 'user' || !prev.content) return;
    $('q').value = prev.content;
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

  // ---------- wiring ----------
  function bind() {
    var on = kit.on;
    qm.onboardingView.bind();
    qm.settingsView.bind();
    qm.agentServerView.bind();
    qm.toolsView.bind();

    // sidebar
    on('newChat', 'click', newChat);
    on('cols', 'click', function (e) {
      var b = e.target.closest('[data-col]');
      if (b) store.set({ col: b.dataset.col });
    });
    on('hist', 'click', function (e) {
      var b = e.target.closest('[data-sid]');
      if (b) openSession(b.dataset.sid);
    });
    on('topk', 'input', function () { $('topkVal').textContent = $('topk').value; });
    on('btnSettings', 'click', qm.settingsView.open);
    on('btnDataDir', 'click', function () {
      api.open_data_dir().catch(function (e) { toast('打开失败：', 'bad', errText(e)); });
    });
    on('verLine', 'click', async function () {
      if (await qm.settingsView.open()) qm.settingsView.setTab('about');
    });

    // top bar and conversation
    on('btnMenu', 'click', function () { kit.openDrawer('show-side'); });
    on('btnSources', 'click', function () { kit.openDrawer('show-src'); });
    on('scrim', 'click', kit.closeDrawers);
    on('btnIngest', 'click', doIngest);
    on('btnReindex', 'click', doReindex);
    on('btnSend', 'click', function () { doAsk(false); });
    on('q', 'input', chat.autosize);
    on('q', 'keydown', function (e) {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
        e.preventDefault();
        doAsk(false);
      }
    });
    on('convInner', 'click', function (e) {
      var el = e.target.closest('.cite, .sug, .relax, .show-src');
      if (!el) return;
      if (el.classList.contains('cite')) chat.focusSource(Number(el.dataset.n));
      else if (el.classList.contains('sug')) {
        $('q').value = el.textContent;
        doAsk(false);
      } else if (el.classList.contains('relax')) relaxedReask(Number(el.dataset.idx));
      else {
        var m = state().msgs[Number(el.dataset.idx)];
        chat.renderSources(m ? m.sources : null);
        if (kit.isNarrow()) kit.openDrawer('show-src');
      }
    });
    on('srcList', 'click', function (e) {
      var ex = e.target.closest('.excerpt');
      if (ex) ex.classList.toggle('open');
      var link = e.target.closest('.open-src');
      if (link) openSrc(link.dataset.uri || '', link.dataset.path || '');
    });

    // dialogs
    document.querySelectorAll('[data-close]').forEach(function (b) {
      b.addEventListener('click', function () { kit.closeDialog(b.dataset.close); });
    });
    on('bootSettings', 'click', qm.settingsView.open);
    document.addEventListener('keydown', function (e) {
      kit.trapTab(e);
      if (e.key !== 'Escape') return;
      if (kit.cancelConfirm() || kit.closeTopDialog()) return;
      kit.closeDrawers();
    });

    loadAppInfo();
  }

  qm.app = { enterApp: enterApp, enterAfterSave: enterAfterSave, doIngest: doIngest };

  bind();
  boot();
})();
