// Page logic of the desktop window: boot, onboarding, chat view, settings and tool dialogs.
// The page reaches the program only through the bridge object the shell places in the page.
(function () {
  'use strict';

  // ---------- state ----------
  var S = {
    status: null, settings: null, cols: [], col: 'all', sessions: [], cur: null, msgs: [],
    busy: false, startupWarningShown: false, ready: false
  };
  var onboardVault = '';
  var relaxedNext = false;
  var appInfo = null;
  var lastMcp = null;
  var bootStart = 0;
  var pickedVault = null;
  var pending = null; // the answer bubble of the running question
  var progressTimer = 0;

  var STAGE = { opinion: '我的观点', digest: '消化总结', raw: '外部素材' };
  var SUG = ['我之前关于 Agent 蒸馏有哪些想法？', '上个月会议里关于 RAG 的结论是什么？', '帮我梳理一下我对向量库选型的判断'];
  var COL_ICON = { my_opinion_lib: 'brain', material_lib: 'book', timeline_lib: 'clock' };
  var EMB = { 'bge-small-zh-v1.5': 512, 'bge-m3': 1024 };
  var HINT = '回答只基于你的知识库片段，右侧可核对每一条来源';
  var WAIT_LIMIT = 120;

  // ---------- small helpers ----------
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

  function bridge() { return window.quillmere; }
  function invoke(cmd, args) {
    var b = bridge();
    if (!b || typeof b.invoke !== 'function') return Promise.reject(new Error('bridge unavailable'));
    try { return Promise.resolve(args === undefined ? b.invoke(cmd) : b.invoke(cmd, args)); }
    catch (e) { return Promise.reject(e); }
  }
  function listen(ev, fn) {
    var b = bridge();
    if (b && typeof b.listen === 'function') b.listen(ev, fn);
  }

  // ---------- status line ----------
  // A failure text is the interface's prefix and a message that is not the interface's own
  // (it comes from the program or the user), kept apart so that only the prefix is translated.
  function fillPrefixed(el, prefix, detail) {
    el.textContent = '';
    var head = document.createElement('span');
    head.textContent = prefix;
    var tail = document.createElement('span');
    tail.setAttribute('translate', 'no');
    tail.textContent = detail == null ? '' : String(detail);
    el.appendChild(head);
    el.appendChild(tail);
  }
  function prefixedHtml(prefix, detail) {
    return '<span>' + esc(prefix) + '</span><span translate="no">' + esc(detail) + '</span>';
  }

  var toastTimer = 0;
  // The status line sits under the composer, behind an open dialog or the start screen; there
  // the message is also shown on top of everything for a few seconds.
  function toast(msg, kind, detail) {
    var cls = kind === 'bad' ? ' bad' : kind === 'warn' ? ' warn' : '';
    var h = $('hint');
    if (detail === undefined) h.textContent = msg;
    else fillPrefixed(h, msg, detail);
    h.className = 'hint' + cls;
    var covered = openDialogs().length > 0 || !$('boot').hidden || $('app').hidden;
    var box = $('toast');
    clearTimeout(toastTimer);
    if (!covered) {
      box.hidden = true;
      return;
    }
    if (detail === undefined) box.textContent = msg;
    else fillPrefixed(box, msg, detail);
    box.className = 'toast' + cls;
    box.hidden = false;
    toastTimer = setTimeout(function () { box.hidden = true; }, 6000);
  }
  function hintDefault() { toast(HINT); }

  // ---------- dialogs ----------
  // An open dialog holds the focus: Tab cycles inside its card, what lies behind it is inert,
  // and closing it gives the focus back to where it was. The last one opened is on top.
  var dialogStack = [];
  var FOCUSABLE = 'button, [href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';
  function openDialogs() { return dialogStack.slice(); }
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

  // ---------- boot overlay ----------
  function bootVisible() { return !$('boot').hidden; }
  function bootFailed() { return $('bootText').getAttribute('data-failed') === '1'; }
  function setBootText(text) {
    var el = $('bootText');
    el.removeAttribute('data-failed');
    el.textContent = text;
    $('bootTitle').textContent = '正在加载检索引擎…';
    $('bootActions').hidden = true;
  }
  function errDetail(e) {
    var d = errText(e);
    return d || '未知错误';
  }

  // The start failed: say what failed and what to do. The engine's folders and models are
  // set in Settings, which is reachable from here; diagnostics need an open engine.
  function bootFail(stage, err) {
    var el = $('bootText');
    el.innerHTML = '<div>' + prefixedHtml('启动失败（' + stage + '）：', errDetail(err)) + '</div>' +
      '<div>请点下方「设置」改正出错的文件夹或模型，保存后会重新打开引擎；引擎打开后可用「系统诊断」检查其余各项。</div>';
    el.setAttribute('data-failed', '1');
    $('bootTitle').textContent = '启动失败';
    $('bootActions').hidden = false;
  }

  function paintWaiting(fails, lastMsg) {
    var el = $('bootText');
    var h = '<div data-progress="1">正在载入本地 embedding 模型…</div>' +
      '<div class="muted">已等待 ' + Math.round((Date.now() - bootStart) / 1000) + 's（每秒重试一次）</div>';
    if (fails > 0) h += '<div class="amber">状态查询连续失败 ' + fails + ' 次：' + esc(lastMsg) + '</div>';
    el.innerHTML = h;
  }

  function installBootHandlers() {
    if (window.__qmBootHandlers) return;
    window.__qmBootHandlers = true;
    window.addEventListener('error', function (ev) {
      if (!bootVisible()) return;
      bootFail('脚本错误', ev.error || ev.message);
    });
    window.addEventListener('unhandledrejection', function (ev) {
      if (!bootVisible()) return;
      bootFail('未处理的异步错误', ev.reason);
    });
  }

  function startClock() {
    setInterval(function () {
      if (!bootVisible()) return;
      var line = $('bootText').querySelector('[data-progress]');
      if (!line || !line.nextElementSibling) return;
      line.nextElementSibling.textContent = '已等待 ' + Math.round((Date.now() - bootStart) / 1000) + 's（每秒重试一次）';
    }, 1000);
  }

  async function boot() {
    try {
      bootStart = Date.now();
      installBootHandlers();
      startClock();
      window.injectIcons();
      listen('engine:progress', function (p) { showProgress(p); });
      listen('engine:autoingest', onAutoIngest);
      listen('llm:delta', onDelta);
      listen('engine:ready', function (st) { enterApp(st); });
      listen('engine:error', function (msg) { bootFail('引擎初始化', msg); });
      listen('tray:ingest', function () { if (S.ready && !S.busy) doIngest(); });
      try { S.settings = await invoke('get_settings'); } catch (e) { /* each dialog reads the settings again */ }
    } catch (e) {
      bootFail('启动界面', e);
      return;
    }
    await waitForEngine();
  }

  async function waitForEngine() {
    var fails = 0;
    var lastMsg = '';
    for (var i = 0; i <= WAIT_LIMIT; i++) {
      if (bootFailed() && i > 0) return false;
      if (i > 0) paintWaiting(fails, lastMsg);
      try {
        var st = await invoke('app_status');
        fails = 0;
        S.status = st;
        if (st && st.configured === false) {
          $('boot').hidden = true;
          $('onboarding').hidden = false;
          showPane(1);
          return true;
        }
        if (st && st.ready) {
          await enterApp(st);
          return true;
        }
        // The opening already failed (its event may have come before this page listened).
        if (st && st.engine_error) {
          if (!bootFailed()) bootFail('引擎初始化', st.engine_error);
          return false;
        }
      } catch (e) {
        fails++;
        lastMsg = errText(e);
        if (fails >= 5) {
          bootFail('读取应用状态', lastMsg);
          return false;
        }
      }
      await sleep(1000);
    }
    if (!bootFailed()) bootFail('等待引擎就绪', '超过 ' + WAIT_LIMIT + ' 秒仍未就绪');
    return false;
  }

  // The ready event and the status poll both lead here; the page enters its main view once,
  // so a later caller never repaints over what the user has done since.
  var entry = null;
  function enterApp(st) {
    if (entry) return entry;
    if (st) S.status = st;
    entry = (async function () {
      try {
        await afterReady();
        $('boot').hidden = true;
        $('app').hidden = false;
        document.documentElement.setAttribute('data-view', 'main');
      } catch (e) {
        entry = null;
        bootFail('进入主界面', e);
      }
    })();
    return entry;
  }

  async function afterReady() {
    S.ready = true;
    await refreshStatus();
    var cols = await invoke('collections');
    S.cols = Array.isArray(cols) ? cols : [];
    if (S.cols.length && !S.cols.some(function (c) { return c.id === S.col; })) S.col = S.cols[0].id;
    renderCols();
    $('topk').value = '6';
    $('topkVal').textContent = '6';
    var us = S.settings && S.settings.settings;
    if (us) {
      $('preferOpinion').checked = us.prefer_opinion !== false;
      $('timeDecay').checked = us.time_decay_enabled !== false;
    }
    loadSessions();
    render();
    if (S.status && S.status.llm_configured === false) {
      toast('未配置大模型：当前为纯检索模式，提问会直接给出最相关的原文片段', 'warn');
    }
  }

  async function refreshStatus() {
    try {
      S.status = await invoke('app_status');
    } catch (e) {
      toast('读取状态失败：', 'bad', errText(e));
      return;
    }
    if (S.status && S.status.startup_warning && !S.startupWarningShown) {
      S.startupWarningShown = true;
      toast(String(S.status.startup_warning), 'bad');
    }
    renderStatus();
  }

  function renderStatus() {
    var st = S.status || {};
    var chip = $('chipStatus');
    var h = '<b>' + esc(num(st.documents)) + '</b> 篇 / <b>' + esc(num(st.chunks)) + '</b> 切片';
    chip.className = 'chip';
    if (st.error_chunks > 0) {
      h += '<span> · ' + esc(st.error_chunks) + ' 个失败</span>';
      chip.className = 'chip bad';
    } else if (st.pending > 0) {
      h += '<span> · 待索引 ' + esc(st.pending) + '</span>';
      chip.className = 'chip warn';
    }
    chip.innerHTML = h;
    var llm = $('chipLlm');
    if (st.llm_configured) {
      $('llmVal').textContent = st.llm_model ? String(st.llm_model) : '已配置';
      llm.className = 'chip';
    } else {
      $('llmVal').textContent = '未配置（纯检索）';
      llm.className = 'chip warn';
    }
    updateButtons();
  }

  var BUSY_NOTE = {
    ingest: '正在更新知识库，完成后才能提问',
    reindex: '正在重建索引，完成后才能提问'
  };
  function updateButtons() {
    var off = S.busy || !S.ready;
    $('btnIngest').disabled = off;
    $('btnReindex').disabled = off;
    $('btnSend').disabled = S.busy;
    var note = S.busy && BUSY_NOTE[S.busy] || '';
    $('composerNote').textContent = note;
    $('composerNote').hidden = !note;
  }
  // What keeps the page busy: 'ask', 'ingest' or 'reindex'; false when idle.
  function setBusy(b) {
    S.busy = b || false;
    updateButtons();
  }

  // ---------- progress ----------
  function showProgress(p) {
    p = p || {};
    clearTimeout(progressTimer);
    $('progress').hidden = false;
    var fill = $('progressFill');
    var bar = fill.parentNode;
    var total = Number(p.total) || 0;
    if (total > 0) {
      var pct = Math.round((Number(p.done) || 0) / total * 100);
      pct = Math.max(0, Math.min(100, pct));
      bar.classList.remove('indet');
      fill.style.width = pct + '%';
      $('progressCount').textContent = (Number(p.done) || 0) + ' / ' + total;
    } else {
      bar.classList.add('indet');
      fill.style.width = '';
      $('progressCount').textContent = '';
    }
    $('progressMsg').textContent = p.message == null ? '' : String(p.message);
  }
  function hideProgress(delay) {
    clearTimeout(progressTimer);
    progressTimer = setTimeout(function () {
      $('progress').hidden = true;
      $('progressFill').parentNode.classList.remove('indet');
      $('progressFill').style.width = '0';
      $('progressCount').textContent = '';
    }, delay == null ? 1400 : delay);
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
      var m = '收件箱：搬入 ' + num(p.moved) + ' 个文本文件';
      if (p.converted > 0) m += '，转换 ' + p.converted + ' 个';
      if (p.pending > 0) m += '；还有 ' + p.pending + ' 个需要转换';
      if (p.refused > 0) m += '；' + p.refused + ' 个无法转换（原因见"系统诊断"）';
      toast(m);
      refreshStatus();
    }
  }

  // A fragment names its question when the question was asked with a stream id; fragments of
  // another page's question are not this page's.
  function onDelta(p) {
    if (!pending || !pending.text) return;
    var frag;
    if (p && typeof p === 'object') {
      if (p.stream_id !== pending.streamId) return;
      frag = p.text == null ? '' : String(p.text);
    } else {
      frag = typeof p === 'string' ? p : (p == null ? '' : String(p));
    }
    if (pending.state) {
      pending.state.remove();
      pending.state = null;
    }
    pending.text.textContent += frag;
    scrollBottom();
  }

  async function loadAppInfo() {
    try {
      var info = appInfo || await invoke('app_info');
      appInfo = info;
      $('verLine').textContent = 'v' + info.version + ' · ' + info.profile;
      $('setVer').textContent = 'v' + info.version;
    } catch (e) {
      $('verLine').textContent = 'v?';
      return;
    }
    try {
      var b = bridge();
      if (b && typeof b.setTitle === 'function') await b.setTitle('Quillmere  v' + appInfo.version);
    } catch (e) { /* the shell does not let the page retitle the window */ }
  }

  function setPathBox(el, path) {
    el.textContent = '';
    var span = document.createElement('span');
    span.setAttribute('translate', 'no');
    span.textContent = path;
    el.appendChild(span);
  }

  function closeDrawers() { document.body.classList.remove('show-side', 'show-src'); }
  function openDrawer(cls) {
    closeDrawers();
    document.body.classList.add(cls);
  }

  // ---------- collections and history ----------
  function renderCols() {
    $('cols').innerHTML = S.cols.map(function (c) {
      var cls = 'col-btn' + (c.id === S.col ? ' on' : c.id === 'archive_lib' ? ' dim' : '');
      return '<button type="button" class="' + cls + '" data-col="' + esc(c.id) + '">' +
        window.icon(COL_ICON[c.id] || 'box') + '<span><b>' + esc(c.label) + '</b><small>' + esc(c.stage_filter) +
        '</small></span></button>';
    }).join('');
  }

  async function loadSessions() {
    try {
      var list = await invoke('sessions_list');
      S.sessions = Array.isArray(list) ? list : [];
    } catch (e) {
      S.sessions = [];
    }
    renderHist();
  }

  function renderHist() {
    if (!S.sessions.length) {
      $('hist').innerHTML = '<div class="hist-empty">还没有对话</div>';
      return;
    }
    var cur = S.cur && S.cur.session_id;
    $('hist').innerHTML = S.sessions.map(function (s) {
      var title = s.title ? String(s.title) : '未命名对话';
      return '<button type="button" class="hist-item' + (s.session_id === cur ? ' on' : '') + '" data-sid="' +
        esc(s.session_id) + '" title="' + esc(title) + '">' + esc(title) + '</button>';
    }).join('');
  }

  async function openSession(id) {
    try {
      var r = await invoke('sessions_get', { sessionId: id });
      S.cur = r.session;
      if (r.session && r.session.collection_id) S.col = r.session.collection_id;
      S.msgs = (r.messages || []).map(function (m) {
        return {
          role: m.role, content: m.content,
          sources: Array.isArray(m.sources) && m.sources.length ? m.sources : null,
          status: m.retrieval_status
        };
      });
      // The session whose question is still running is shown as this window has it: the stored
      // messages lack that question until its answer is stored.
      if (pending && pending.sid && r.session && pending.sid === r.session.session_id) S.msgs = pending.conv;
      renderCols();
      render();
      closeDrawers();
    } catch (e) {
      toast('打开会话失败：', 'bad', errText(e));
    }
  }

  function newChat() {
    S.cur = null;
    S.msgs = [];
    render();
    closeDrawers();
    $('q').focus();
  }

  // ---------- conversation ----------
  function md(text) {
    var s = esc(String(text == null ? '' : text).replace(/\r\n?/g, '\n'));
    s = s.replace(/\*\*([^\n]+?)\*\*/g, '<b>$1</b>');
    s = s.replace(/`([^`\n]+)`/g, '<code>$1</code>');
    s = s.replace(/\[(\d+)\]/g, '<button type="button" class="cite" data-n="$1">$1</button>');
    return s.split(/\n{2,}/).filter(function (p) { return p.trim() !== ''; }).map(function (p) {
      var lines = p.split('\n');
      if (/^[ \t]*[-*] /.test(lines[0])) {
        return '<ul>' + lines.map(function (l) {
          return '<li>' + l.replace(/^[ \t]*[-*] +/, '') + '</li>';
        }).join('') + '</ul>';
      }
      return '<p>' + lines.join('<br>') + '</p>';
    }).join('');
  }

  function notice(kind, html, withIcon) {
    return '<div class="notice ' + kind + '">' + (withIcon ? window.icon('warn') : '') + '<div>' + html + '</div></div>';
  }

  function scrollBottom() {
    var c = $('conv');
    c.scrollTop = c.scrollHeight;
  }

  function render() {
    var box = $('convInner');
    var shownPending = pendingHere() ? pending : null;
    if (!S.msgs.length && !shownPending) {
      box.innerHTML = '<div class="empty"><h2 class="serif">你之前是怎么想的？</h2>' +
        '<div class="muted">在你自己的笔记里找答案，每句话都能追溯到原文。</div><div class="sugs">' +
        SUG.map(function (s) { return '<button type="button" class="sug">' + esc(s) + '</button>'; }).join('') +
        '</div></div>';
    } else {
      box.innerHTML = S.msgs.map(function (m, i) {
        if (m.role === 'user') return '<div class="msg-user"><div translate="no">' + esc(m.content) + '</div></div>';
        return renderAssistant(m, i);
      }).join('');
      if (shownPending) box.appendChild(shownPending.el);
    }
    var last = null;
    for (var i = S.msgs.length - 1; i >= 0; i--) {
      if (S.msgs[i].role !== 'user') { last = S.msgs[i]; break; }
    }
    renderSources(last ? last.sources : null);
    renderHist();
    scrollBottom();
  }

  function renderAssistant(m, i) {
    var h = '<div class="msg-ai" data-idx="' + i + '"><span class="mark mark-28">' + window.icon('brain') +
      '</span><div class="ai-body">';
    if (m.content) h += '<div class="md" translate="no">' + md(m.content) + '</div>';
    if (m.error != null) h += '<div class="md"><p>' + prefixedHtml('出错了：', m.error) + '</p></div>';
    var d = m.data;
    if (d) {
      if (d.kind === 'refused') {
        h += notice('warn', '这不是来自你的笔记：检索没有找到达到证据门槛的片段，因此没有调用大模型。', true) +
          '<button type="button" class="btn ghost relax" data-idx="' + i + '">' + window.icon('refresh') +
          '<span>放宽证据再答一次</span></button>';
      } else if (d.kind === 'retrieval_only') {
        h += retrievalOnlyNotice(d.context);
      } else if (d.kind === 'llm_error') {
        h += notice('bad', '<span>大模型调用失败，已降级为检索结果。</span><span>' + esc(d.error || '') + '</span>', true);
      } else if (d.status === 'weak_evidence') {
        h += notice('warn', '证据偏弱：命中的片段只是部分相关，请注意核对。', true);
      } else if (d.invalid_citations && d.invalid_citations.length) {
        h += notice('warn', '<span>模型引用了不存在的来源 </span><span>' + esc(d.invalid_citations.join(' ')) +
          '</span><span>，已被后端剔除。</span>', true);
      }
    } else if (m.status === 'no_evidence') {
      h += notice('warn', '这次检索没有找到足够依据。', true);
    } else if (!m.content && m.error == null && m.sources && m.sources.length) {
      // A stored answer without text had no language model's answer (none configured, or its
      // call failed): it showed the recalled passages, which the stored sources hold.
      h += retrievalOnlyNotice(recalledText(m.sources), true);
    }
    if (m.sources && m.sources.length) {
      h += '<button type="button" class="link-btn show-src" data-idx="' + i + '">' + window.icon('link') +
        '<span>查看 ' + m.sources.length + ' 条来源</span></button>';
    }
    if (d) {
      h += '<div class="plan">检索计划：' + esc(d.plan || '') + '</div><div class="stats">' +
        '<span><span>召回 </span><b>' + esc(num(d.vector_count)) + '</b><span> 向量 / </span><b>' +
        esc(num(d.bm25_count)) + '</b><span> 关键词</span></span>' +
        '<span><span>过滤掉 </span><b>' + (num(d.dropped_by_filter) + num(d.dropped_by_relevance)) + '</b><span> 条</span></span>' +
        '<span><span>最终 </span><b>' + esc(num(d.final_count)) + '</b><span> 条</span></span>';
      if (d.retrieval_ms != null) {
        h += '<span><span>检索 </span><b>' + fmtMs(d.retrieval_ms) + '</b>';
        if (d.embed_ms != null && Number(d.embed_ms) !== 0) h += '<span>（向量化 </span><b>' + fmtMs(d.embed_ms) + '</b><span>）</span>';
        h += '</span>';
      }
      if (d.llm_ms != null) h += '<span><span>大模型 </span><b>' + fmtMs(d.llm_ms) + '</b></span>';
      h += '<span><span>合计 </span><b>' + fmtMs(d.elapsed_ms) + '</b></span>';
      if (d.prompt_tokens != null) {
        h += '<span>tokens <b>' + esc(d.prompt_tokens) + '+' + esc(num(d.completion_tokens)) + '</b></span>';
      }
      h += '</div>';
    }
    return h + '</div></div>';
  }

  function retrievalOnlyNotice(context, stored) {
    var h = notice('info', (stored ? '<span>这次回答没有大模型作答，下面是</span>' : '<span>未配置大模型，下面是</span>') +
      '<b>纯检索</b><span>结果：可以直接读召回的原文，也可以展开右侧来源逐个核对。</span>');
    if (context) {
      h += '<div class="notice info"><div class="recall"><b>召回的原文</b><span translate="no">' + esc(context) + '</span></div></div>';
    }
    return h;
  }
  function recalledText(sources) {
    return sources.map(function (s, i) {
      s = s || {};
      var head = '[S' + (i + 1) + '] ' + (s.source_title || '') + (s.heading_path ? ' › ' + s.heading_path : '');
      return head + '\n' + (s.chunk_text || '');
    }).join('\n\n');
  }

  function simValue(s) {
    var v = null;
    if (typeof s.similarity === 'number') v = s.similarity;
    else if (typeof s.vector_distance === 'number') v = 1 - s.vector_distance;
    if (v == null || !isFinite(v)) return null;
    return Math.max(0, Math.min(1, v));
  }

  function renderSources(list) {
    var box = $('srcList');
    if (!list) {
      $('srcCount').textContent = '';
      box.innerHTML = '<div class="src-hint"><span>提问后，召回的笔记片段会出现在这里，正文里的 </span>' +
        '<span class="cite">1</span><span> 可点击定位。</span></div>';
      return;
    }
    if (!list.length) {
      $('srcCount').textContent = '';
      box.innerHTML = notice('warn', '未在你的知识库中找到相关片段，这次回答不是来自你的笔记。', true);
      return;
    }
    $('srcCount').textContent = list.length + ' 条';
    box.innerHTML = list.map(function (s, i) {
      s = s || {};
      var stage = s.knowledge_stage || 'raw';
      var stageCls = STAGE[stage] ? stage : 'other';
      var date = String(s.create_time || s.source_time || '').slice(0, 10);
      var h = '<div class="card"><div class="card-head"><span class="num">' + (i + 1) + '</span>' +
        (s.source_title ? '<span class="card-title" translate="no">' + esc(s.source_title) + '</span>' :
          '<span class="card-title">(无标题)</span>') + '</div><div class="meta"><span class="stage ' + stageCls + '">' +
        esc(STAGE[stage] || '片段') + '</span>' + (s.source_type ? '<span>' + esc(s.source_type) + '</span>' : '') +
        (date ? '<span>' + esc(date) + '</span>' : '') + '</div>';
      var sim = simValue(s);
      if (sim != null) {
        h += '<div class="sim"><span>相似度</span><span class="simbar"><i style="width:' + Math.round(sim * 100) +
          '%"></i></span><span>' + sim.toFixed(2) + '</span></div>';
      }
      if (s.heading_path) h += '<div class="heading" translate="no">' + esc(s.heading_path) + '</div>';
      h += '<div class="excerpt" title="点击展开"><span translate="no">' + esc(s.chunk_text || '') + '</span></div>';
      var imp = Math.max(0, Math.min(5, Number(s.importance) || 0));
      var dots = '';
      for (var k = 0; k < 5; k++) dots += '<i' + (k < imp ? ' class="on"' : '') + '></i>';
      h += '<div class="card-foot"><span>' + (typeof s.bm25_score === 'number' ? 'BM25 ' + s.bm25_score.toFixed(1) : '') +
        '</span><span class="imp" title="重要度 ' + imp + '/5">' + dots + '</span></div>';
      if (s.source_uri) {
        h += '<button type="button" class="link-btn open-src" data-uri="' + esc(s.source_uri) + '" data-path="' +
          esc(s.source_path || '') + '">' + window.icon('ext') + '<span>在 Obsidian 中打开</span></button>';
      }
      return h + '</div>';
    }).join('');
  }

  function focusSource(n) {
    if (isNarrow()) openDrawer('show-src');
    var card = $('srcList').querySelectorAll('.card')[n - 1];
    if (!card) return;
    card.scrollIntoView({ behavior: 'smooth', block: 'center' });
    card.classList.add('flash');
    clearTimeout(card.__flash);
    card.__flash = setTimeout(function () { card.classList.remove('flash'); }, 1600);
  }

  async function openSrc(uri, path) {
    try {
      if (/^obsidian:/i.test(uri)) await invoke('open_source', { uri: uri });
      else await invoke('reveal_path', { path: path });
    } catch (e) {
      try {
        await invoke('reveal_path', { path: path });
        toast('没能唤起 Obsidian（可能未安装或未注册协议），已改为在文件管理器中定位', 'warn');
      } catch (e2) {
        toast('打开来源失败：', 'bad', errText(e2));
      }
    }
  }

  function autosize() {
    var q = $('q');
    q.style.height = 'auto';
    q.style.height = Math.min(q.scrollHeight, 160) + 'px';
  }

  // Whether the running question belongs to the conversation on the screen: the one it was
  // asked in, or its session opened again meanwhile.
  function pendingHere() {
    if (!pending) return false;
    if (pending.conv === S.msgs) return true;
    return !!(pending.sid && S.cur && S.cur.session_id === pending.sid);
  }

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

  function uiLang() { return window.i18n && window.i18n.get() === 'en' ? 'en' : 'zh'; }

  // The question belongs to the conversation it was asked in: opening another conversation
  // while it runs leaves the answer with its own, which is shown again when reopened.
  async function doAsk() {
    var question = trim($('q').value);
    if (!question || S.busy || !S.ready) return;
    var relaxed = relaxedNext;
    relaxedNext = false;
    setBusy('ask');
    hintDefault();
    var conv = S.msgs;
    var session = S.cur;
    if (!session) {
      try {
        session = await invoke('sessions_create', { title: titleOf(question), collection: S.col });
        if (S.msgs === conv && !S.cur) S.cur = session;
      } catch (e) {
        toast('创建会话失败：', 'bad', errText(e));
      }
    }
    conv.push({ role: 'user', content: question, sources: null });
    $('q').value = '';
    autosize();
    var el = document.createElement('div');
    el.className = 'msg-ai pending';
    el.innerHTML = '<span class="mark mark-28">' + window.icon('brain') + '</span><div class="ai-body">' +
      '<div class="pending-state"><span class="dots"><i></i><i></i><i></i></span><span>正在翻阅你的笔记…</span></div>' +
      '<div class="stream" translate="no" aria-live="polite"></div></div>';
    pending = {
      el: el, state: el.querySelector('.pending-state'), text: el.querySelector('.stream'),
      conv: conv, sid: session ? session.session_id : null, streamId: newStreamId()
    };
    if (pendingHere()) render();
    try {
      var r = await invoke('ask', {
        question: question, collection: S.col, finalK: Number($('topk').value),
        preferOpinion: $('preferOpinion').checked, timeDecay: $('timeDecay').checked,
        sessionId: pending.sid, lang: uiLang(), relaxed: relaxed, streamId: pending.streamId
      });
      conv.push({ role: 'assistant', content: r.answer, sources: r.sources, data: r });
    } catch (e) {
      conv.push({ role: 'assistant', content: '', error: errText(e), sources: null });
    }
    // The session reopened meanwhile shows the whole exchange of this window.
    if (pendingHere() && S.msgs !== conv) S.msgs = conv;
    var here = S.msgs === conv;
    pending = null;
    setBusy(false);
    if (here) render();
    loadSessions();
  }

  function relaxedReask(i) {
    if (S.busy) return;
    var prev = S.msgs[i - 1];
    if (!prev || prev.role !== 'user' || !prev.content) return;
    relaxedNext = true;
    $('q').value = prev.content;
    doAsk();
  }

  async function doIngest() {
    if (S.busy || !S.ready) return;
    setBusy('ingest');
    showProgress({ message: '准备扫描…', total: 0 });
    try {
      var r = await invoke('ingest');
      if (r.errors && r.errors.length) {
        toast('更新完成但有 ' + r.errors.length + ' 个文件出错：', 'warn', r.errors[0]);
      } else {
        toast('更新完成：扫描 ' + num(r.scanned) + ' 篇，写入 ' + num(r.chunks_written) + ' 个切片，新索引 ' +
          num(r.indexed) + ' 个（' + fmtMs(r.elapsed_ms) + '）');
      }
    } catch (e) {
      toast('更新失败：', 'bad', errText(e));
    }
    hideProgress(600);
    setBusy(false);
    refreshStatus();
    loadSessions();
  }

  function confirmBox(lines) {
    return new Promise(function (resolve) {
      $('confirmText').innerHTML = lines.map(function (l) { return '<p>' + esc(l) + '</p>'; }).join('');
      openDialog('dlgConfirm', $('confirmNo'));
      function done(v) {
        closeDialog('dlgConfirm');
        $('confirmYes').onclick = $('confirmNo').onclick = null;
        confirmBox.cancel = null;
        resolve(v);
      }
      $('confirmYes').onclick = function () { done(true); };
      $('confirmNo').onclick = function () { done(false); };
      confirmBox.cancel = function () { done(false); };
    });
  }

  async function doReindex() {
    if (S.busy || !S.ready) return;
    var ok = await confirmBox(['重建索引会删除并重新生成全部向量与全文索引。',
      '笔记原文与数据库不会被动，但这一步在 5 万切片规模下可能耗时几分钟。继续？']);
    if (!ok || S.busy) return;
    setBusy('reindex');
    showProgress({ message: '准备重建…', total: 0 });
    try {
      var r = await invoke('reindex');
      toast('重建完成：' + num(r.indexed) + ' 个切片，向量 ' + num(r.vector_rows) + ' 行，BM25 ' + num(r.bm25_docs) +
        ' 篇（' + fmtMs(r.elapsed_ms) + '）');
    } catch (e) {
      toast('重建失败：', 'bad', errText(e));
    }
    hideProgress(600);
    setBusy(false);
    refreshStatus();
  }

  // ---------- onboarding ----------
  var PLACEHOLDERS = {
    openai: { base: 'https://api.deepseek.com/v1', model: 'deepseek-chat' },
    anthropic: { base: 'https://api.anthropic.com', model: 'claude-sonnet-4-5' }
  };

  function showPane(n) {
    document.querySelectorAll('.ob-pane').forEach(function (p) { p.hidden = Number(p.dataset.pane) !== n; });
    document.querySelectorAll('.ob-steps i').forEach(function (b) { b.classList.toggle('on', Number(b.dataset.step) <= n); });
  }

  function checkLine(kind, html) {
    var cls = kind === 'ok' ? 'ok' : kind === 'warn' ? 'warn' : 'bad';
    return '<div class="notice ' + cls + '">' + window.icon(kind === 'ok' ? 'check' : 'warn') + '<div>' + html + '</div></div>';
  }

  async function chooseVault() {
    var p;
    try {
      p = await invoke('pick_vault');
    } catch (e) {
      toast('打开目录选择器失败：', 'bad', errText(e));
      return;
    }
    if (!p) return;
    onboardVault = String(p);
    setPathBox($('obVault'), onboardVault);
    $('obVault').title = onboardVault;
    runPreflight();
  }

  async function runPreflight() {
    var box = $('obCheck');
    box.innerHTML = '<div class="muted small">正在检查…</div>';
    var r;
    try {
      r = await invoke('preflight', { vaultPath: onboardVault });
    } catch (e) {
      box.innerHTML = checkLine('bad', prefixedHtml('检查失败：', errText(e)));
      return;
    }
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
    box.innerHTML = h;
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

  async function toStep3() {
    try {
      var r = await invoke('get_settings');
      var paths = r.paths || {};
      var us = r.settings || {};
      if (us.data_dir_override) $('obData').value = us.data_dir_override;
      else if (samePath(paths.data_dir, paths.default_data_dir)) $('obData').value = '';
      else $('obData').value = paths.data_dir || '';
      dataDirHint($('obDataHint'), paths.default_data_dir || '');
    } catch (e) { /* the field and hint keep what they had */ }
    showPane(3);
  }

  async function pickDataDirInto(field) {
    try {
      var p = await invoke('pick_data_dir');
      if (p) field.value = String(p);
    } catch (e) {
      toast('选择数据目录失败：', 'bad', errText(e));
    }
  }

  function tempValue(el) {
    var v = parseFloat(el.value);
    return isNaN(v) ? 0.2 : v;
  }

  async function finishOnboarding() {
    var settings = {
      vault_path: onboardVault,
      llm_base_url: trim($('obBase').value),
      llm_model: trim($('obModel').value),
      llm_api_style: $('obStyle').value === 'anthropic' ? 'anthropic' : 'openai',
      llm_temperature: tempValue($('obTemp')),
      prefer_opinion: $('preferOpinion').checked,
      time_decay_enabled: $('timeDecay').checked,
      local_api_enabled: false,
      local_api_port: 8000,
      onboarding_done: true,
      global_shortcut: 'Ctrl+Shift+Space',
      data_dir_override: trim($('obData').value)
    };
    var key = $('obKey').value;
    $('obFinish').disabled = true;
    setBootText('正在载入本地 embedding 模型…');
    $('boot').hidden = false;
    try {
      var st = await invoke('save_settings', { settings: settings, llmApiKey: key === '' ? null : key, localApiPassword: null });
      S.status = st;
      S.ready = true;
      $('onboarding').hidden = true;
      $('boot').hidden = true;
      $('app').hidden = false;
      document.documentElement.setAttribute('data-view', 'main');
      await afterReady();
      doIngest();
    } catch (e) {
      $('boot').hidden = true;
      $('obFinish').disabled = false;
      var note = $('obNote');
      fillPrefixed(note, '初始化失败：', errText(e));
      note.className = 'small bad-text';
    }
  }

  // ---------- settings ----------
  function setSettingsTab(name) {
    if (['general', 'model', 'mcp', 'about'].indexOf(name) < 0) name = 'general';
    document.querySelectorAll('.set-tabs [data-tab]').forEach(function (b) { b.classList.toggle('on', b.dataset.tab === name); });
    document.querySelectorAll('.set-pane').forEach(function (p) { p.hidden = p.dataset.pane !== name; });
    $('setFoot').hidden = !(name === 'general' || name === 'model');
    if (name === 'mcp') loadMcp();
    if (name === 'about') loadAbout();
  }

  async function openSettings() {
    var r;
    try {
      r = await invoke('get_settings');
    } catch (e) {
      toast('读取设置失败：', 'bad', errText(e));
      return false;
    }
    S.settings = r;
    var us = r.settings || {};
    var paths = r.paths || {};
    pickedVault = null;
    if (us.vault_path) setPathBox($('setVault'), us.vault_path);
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
    invoke('auto_ingest_status').then(function (a) {
      $('setAutoState').textContent = a.running ? '· 监听中' : a.enabled ? '· 未启动（保存后重启引擎）' : '· 已关闭';
    }, function () {});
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
    if (EMB[emb]) $('setEmb').value = emb;
    $('setEmbLine').textContent = '当前：' + (emb || '—') + '（' + (us.embedding_dim == null ? '?' : us.embedding_dim) +
      ' 维）　·　目录：' + (paths.model_dir || '');
    $('setEmbPre').textContent = '';
    invoke('preflight', { vaultPath: us.vault_path || '' }).then(function (p) {
      $('setEmbPre').textContent = p.model_present ? '　·　已就绪（' + p.model_source + '）' : '　·　⚠ 该模型文件缺失，检索会失败';
    }, function () {});
    setSettingsTab('general');
    if (!$('app').hidden && $('boot').hidden) $('dlgSettings').classList.remove('over-boot');
    else $('dlgSettings').classList.add('over-boot');
    openDialog('dlgSettings');
    return true;
  }

  async function saveSettings() {
    var loaded = (S.settings && S.settings.settings) || {};
    var s = Object.assign({}, loaded);
    s.vault_path = pickedVault || loaded.vault_path || '';
    s.data_dir_override = trim($('setDataDir').value);
    s.auto_ingest = $('setAutoIngest').checked;
    s.auto_handle_inbox = $('setInbox').checked;
    s.global_shortcut = trim($('setShortcut').value);
    s.llm_api_style = $('setStyle').value;
    s.llm_base_url = trim($('setBase').value);
    s.llm_model = trim($('setModel').value);
    s.llm_temperature = tempValue($('setTemp'));
    s.llm_fast_model = trim($('setFast').value);
    s.onboarding_done = true;
    var choice = $('setEmb').value;
    if (EMB[choice]) {
      s.embedding_model = choice;
      s.embedding_dim = EMB[choice];
      if (trim(loaded.embedding_model) && trim(loaded.embedding_model) !== choice) S.needReindex = true;
    }
    var key = $('setKey').value;
    // Saved from the screen of a failed start, the settings lead into the main view.
    var fromFailedStart = $('app').hidden;
    $('setSave').disabled = true;
    setBootText('正在重新加载引擎…');
    $('boot').hidden = false;
    try {
      var st = await invoke('save_settings', { settings: s, llmApiKey: key === '' ? null : key, localApiPassword: null });
      S.status = st;
      S.ready = true;
      closeDialog('dlgSettings');
      if (fromFailedStart) await enterApp(st);
      else {
        $('boot').hidden = true;
        await afterReady();
      }
      if (S.needReindex) {
        toast('嵌入模型已切换——现在点顶栏「重建索引」，或让接下来的入库自动重建（bge-m3 约 1 小时）', 'bad');
        delete S.needReindex;
      } else {
        toast('设置已保存，引擎已重新加载');
      }
    } catch (e) {
      if (fromFailedStart) bootFail('重新加载引擎', e);
      else $('boot').hidden = true;
      toast('保存失败：', 'bad', errText(e));
    }
    $('setSave').disabled = false;
  }

  async function pickVaultForSettings() {
    try {
      var p = await invoke('pick_vault');
      if (!p) return;
      pickedVault = String(p);
      setPathBox($('setVault'), pickedVault);
    } catch (e) {
      toast('选择目录失败：', 'bad', errText(e));
    }
  }

  // ---------- agent server tab ----------
  function mcpSummaryText(m) {
    var parts = [m.read_only ? t('只读（不写数据库与索引）') : t('可读写数据库'),
      m.allow_write && !m.read_only ? t('写笔记：开启') : t('写笔记：关闭'),
      m.allow_maintenance && !m.read_only ? t('维护操作：开启') : t('维护操作：关闭')];
    if (m.http) parts.push('HTTP ' + m.http);
    return parts.join(' · ');
  }

  function fillMcp(m) {
    $('mcpReadOnly').checked = !!m.read_only;
    $('mcpAllowWrite').checked = !!m.allow_write;
    $('mcpWriteDir').value = m.write_dir || '';
    $('mcpIngestAfter').checked = m.ingest_after_write !== false;
    $('mcpPaths').value = (m.write_allow_paths || []).join(', ');
    $('mcpDaily').value = m.daily_token_budget == null ? 100000 : m.daily_token_budget;
    $('mcpWeekly').value = m.weekly_token_budget == null ? 500000 : m.weekly_token_budget;
    $('mcpMaint').checked = !!m.allow_maintenance;
    $('mcpHttp').value = m.http || '';
    $('mcpBudget').textContent = [t('今日已用'), num(m.tokens_today), '/', limitText(m.daily_token_budget), '·',
      t('本周已用'), num(m.tokens_week), '/', limitText(m.weekly_token_budget)].join(' ');
    $('mcpTools').textContent = (m.tools || []).join(' · ');
    $('mcpSummary').textContent = mcpSummaryText(m);
    var sep = uiLang() === 'en' ? ': ' : '：';
    $('mcpFiles').innerHTML = '<div>' + esc(t('配置文件') + sep + (m.config_file || '')) + '</div><div>' +
      esc(t('可执行文件') + sep + (m.cli_exe || '') + (m.cli_found === false ? ' ' + t('（未找到，客户端配置里请手动改成真实路径）') : '')) + '</div>';
    $('mcpHttpHint').textContent = m.http ? t('保存后 quillmere mcp 会直接以 HTTP 模式启动（只监听本机回环）。stdio 客户端请把这个地址留空。') :
      t('留空则只用 stdio（大多数客户端用这个）。');
    $('mcpNote').textContent = t('改完需要重启 MCP 服务（或在客户端里重新加载）才生效。');
  }

  async function loadMcp() {
    var m;
    try {
      m = await invoke('mcp_status');
    } catch (e) {
      fillPrefixed($('mcpSummary'), '读取 MCP 配置失败：', errText(e));
      return;
    }
    lastMcp = m || {};
    fillMcp(lastMcp);
    updateMcpDisabled();
    refreshMcpSnippet();
  }

  function updateMcpDisabled() {
    var ro = $('mcpReadOnly').checked;
    ['mcpAllowWrite', 'mcpIngestAfter', 'mcpMaint', 'mcpWriteDir', 'mcpPaths'].forEach(function (id) { $(id).disabled = ro; });
  }

  async function refreshMcpSnippet() {
    try {
      var s = await invoke('mcp_client_config', { client: $('mcpClient').value, readOnly: $('mcpReadOnly').checked });
      $('mcpSnippet').textContent = s == null ? '' : String(s);
    } catch (e) {
      $('mcpSnippet').textContent = errText(e);
    }
  }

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
    if (ok) toast('已复制');
    else toast('复制失败，请手动选中复制', 'warn');
  }

  function splitPaths(text) {
    return String(text || '').split(/[,，;；]/).map(function (s) { return s.trim(); }).filter(Boolean);
  }
  function budget(el) {
    var v = parseInt(el.value, 10);
    return isNaN(v) ? 0 : v;
  }

  async function saveMcp() {
    var patch = {
      allow_write: $('mcpAllowWrite').checked,
      write_dir: trim($('mcpWriteDir').value),
      write_allow_paths: splitPaths($('mcpPaths').value),
      allow_maintenance: $('mcpMaint').checked,
      read_only: $('mcpReadOnly').checked,
      ingest_after_write: $('mcpIngestAfter').checked,
      max_write_bytes: lastMcp && lastMcp.max_write_bytes ? lastMcp.max_write_bytes : 262144,
      daily_token_budget: budget($('mcpDaily')),
      weekly_token_budget: budget($('mcpWeekly')),
      http: trim($('mcpHttp').value)
    };
    $('mcpSave').disabled = true;
    try {
      lastMcp = await invoke('save_mcp_settings', { patch: patch }) || {};
      fillMcp(lastMcp);
      updateMcpDisabled();
      refreshMcpSnippet();
      toast(t('MCP 设置已保存（重启 MCP 服务后生效）'));
    } catch (e) {
      toast('保存失败：', 'bad', errText(e));
    }
    $('mcpSave').disabled = false;
  }

  // ---------- version tab ----------
  function kv(label, value) {
    var v = value == null || value === '' ? '—' : value;
    return '<div><b>' + esc(label) + '</b>　' + esc(v) + '</div>';
  }

  function setNoteParts(parts) {
    var note = $('updNote');
    note.textContent = '';
    parts.forEach(function (p, i) {
      if (i) note.appendChild(document.createTextNode('　·　'));
      var span = document.createElement('span');
      span.textContent = p;
      note.appendChild(span);
    });
  }

  async function loadAbout() {
    var a;
    try {
      a = appInfo || await invoke('app_info');
      appInfo = a;
    } catch (e) {
      fillPrefixed($('aboutInfo'), '读取版本信息失败：', errText(e));
      return;
    }
    $('aboutVer').textContent = 'v' + a.version + '　·　' + a.profile + ' 构建　·　' + a.os + '/' + a.arch;
    $('aboutInfo').innerHTML = kv('引擎索引版本', a.index_version) + kv('桌面框架', a.shell_version) +
      kv('可执行文件', a.exe) + kv('配置文件', a.config_file) + kv('数据目录', a.data_dir);
    $('aboutPaths').innerHTML = '<div>' + esc('数据：' + (a.data_dir || '')) + '</div><div>' + esc('模型：' + (a.model_dir || '')) +
      '</div><div>' + esc('配置：' + (a.config_file || '')) + '</div>';
    $('updEndpoint').textContent = '更新清单：' + (a.updater_endpoint || '');
  }

  function setChip(text, kind) {
    var c = $('updChip');
    c.textContent = text;
    c.className = 'chip small-chip' + (kind ? ' ' + kind : '');
  }

  async function checkForUpdate() {
    setChip('检查中…');
    $('updInstall').hidden = true;
    try {
      var r = await invoke('update_check');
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
    } catch (e) {
      setChip('检查失败', 'bad');
      setNoteParts([errText(e)]);
    }
  }

  async function installUpdate() {
    setChip('下载中…');
    setNoteParts(['正在下载安装包，进度见顶部进度条；完成后程序会自动重启。']);
    try {
      var msg = await invoke('update_install');
      setChip('已下载');
      setNoteParts([msg == null ? '' : String(msg)]);
    } catch (e) {
      setChip('安装失败', 'bad');
      setNoteParts([errText(e)]);
    }
  }

  // ---------- agent activity ----------
  function openAgent() {
    openDialog('dlgAgent');
    reloadAgent();
  }

  async function reloadAgent() {
    var body = $('agentBody');
    body.textContent = t('正在读取…');
    var a;
    try {
      a = await invoke('agent_activity', { limit: 40 });
    } catch (e) {
      fillPrefixed(body, '读取失败：', errText(e));
      return;
    }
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
    body.innerHTML = '<div class="act-head">' + esc(head) + '</div><div class="small muted">' + esc(t('今天按小时')) +
      '</div><div class="hours">' + bars + '</div>' + calls + '<div class="small muted" style="margin-top:8px">' +
      esc(a.audit_file || '') + '</div>';
  }

  // ---------- diagnostics ----------
  function openDoctor() {
    openDialog('dlgDoctor');
    reloadDoctor();
  }

  async function reloadDoctor() {
    var body = $('docBody');
    body.textContent = '正在检查…';
    var r;
    try {
      r = await invoke('doctor');
    } catch (e) {
      body.innerHTML = '<div class="line"><span class="tag bad">失败</span><b>诊断无法运行</b><small>' + esc(errText(e)) + '</small></div>';
      return;
    }
    var h = '<div class="act-head">index_version ' + esc(r.index_version) + ' · ' + esc(num(r.failures)) + ' 项失败 · ' +
      esc(num(r.infos)) + ' 项提示</div>';
    h += (r.checks || []).map(function (c) {
      var tag = c.status === 'ok' ? '<span class="tag ok">正常</span>' : c.status === 'info' ?
        '<span class="tag info">提示</span>' : '<span class="tag bad">失败</span>';
      return '<div class="line">' + tag + '<b>' + esc(c.label) + '</b><small>' + esc(c.detail || '') + '</small>' +
        (c.hint ? '<div class="hintline">→ ' + esc(c.hint) + '</div>' : '') + '</div>';
    }).join('');
    body.innerHTML = h;
  }

  // ---------- wiring ----------
  function on(id, ev, fn) { $(id).addEventListener(ev, fn); }

  function bind() {
    // onboarding
    on('obBrowse', 'click', chooseVault);
    on('obNext1', 'click', function () { showPane(2); });
    on('obBack2', 'click', function () { showPane(1); });
    on('obNext2', 'click', toStep3);
    on('obBack3', 'click', function () { showPane(2); });
    on('obDataBrowse', 'click', function () { pickDataDirInto($('obData')); });
    on('obFinish', 'click', finishOnboarding);
    on('obStyle', 'change', function () {
      var p = PLACEHOLDERS[$('obStyle').value] || PLACEHOLDERS.openai;
      $('obBase').placeholder = p.base;
      $('obModel').placeholder = p.model;
    });

    // sidebar
    on('newChat', 'click', newChat);
    on('cols', 'click', function (e) {
      var b = e.target.closest('[data-col]');
      if (!b) return;
      S.col = b.dataset.col;
      renderCols();
    });
    on('hist', 'click', function (e) {
      var b = e.target.closest('[data-sid]');
      if (b) openSession(b.dataset.sid);
    });
    on('topk', 'input', function () { $('topkVal').textContent = $('topk').value; });
    on('btnSettings', 'click', openSettings);
    on('btnDoctor', 'click', openDoctor);
    on('btnAgent', 'click', openAgent);
    on('btnDataDir', 'click', function () {
      invoke('open_data_dir').catch(function (e) { toast('打开失败：', 'bad', errText(e)); });
    });
    on('verLine', 'click', async function () {
      if (await openSettings()) setSettingsTab('about');
    });

    // top bar and conversation
    on('btnMenu', 'click', function () { openDrawer('show-side'); });
    on('btnSources', 'click', function () { openDrawer('show-src'); });
    on('scrim', 'click', closeDrawers);
    on('btnIngest', 'click', doIngest);
    on('btnReindex', 'click', doReindex);
    on('btnSend', 'click', doAsk);
    on('q', 'input', autosize);
    on('q', 'keydown', function (e) {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
        e.preventDefault();
        doAsk();
      }
    });
    on('convInner', 'click', function (e) {
      var el = e.target.closest('.cite, .sug, .relax, .show-src');
      if (!el) return;
      if (el.classList.contains('cite')) focusSource(Number(el.dataset.n));
      else if (el.classList.contains('sug')) {
        $('q').value = el.textContent;
        doAsk();
      } else if (el.classList.contains('relax')) relaxedReask(Number(el.dataset.idx));
      else {
        var m = S.msgs[Number(el.dataset.idx)];
        renderSources(m ? m.sources : null);
        if (isNarrow()) openDrawer('show-src');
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
      b.addEventListener('click', function () { closeDialog(b.dataset.close); });
    });
    document.querySelectorAll('.set-tabs [data-tab]').forEach(function (b) {
      b.addEventListener('click', function () { setSettingsTab(b.dataset.tab); });
    });
    on('setSave', 'click', saveSettings);
    on('setVaultBrowse', 'click', pickVaultForSettings);
    on('setDataBrowse', 'click', async function () {
      try {
        var p = await invoke('pick_data_dir');
        if (p) $('setDataDir').value = String(p);
      } catch (e) {
        toast('选择数据目录失败：', 'bad', errText(e));
      }
    });
    on('mcpReadOnly', 'change', function () { updateMcpDisabled(); refreshMcpSnippet(); });
    ['mcpAllowWrite', 'mcpMaint'].forEach(function (id) {
      on(id, 'change', function () {
        if ($(id).checked) $('mcpReadOnly').checked = false;
        updateMcpDisabled();
        refreshMcpSnippet();
      });
    });
    on('mcpClient', 'change', refreshMcpSnippet);
    on('mcpCopy', 'click', function () { copyText($('mcpSnippet').textContent); });
    on('mcpReveal', 'click', function () {
      invoke('reveal_path', { path: (lastMcp && lastMcp.config_file) || '' })
        .catch(function (e) { toast('打开失败：', 'bad', errText(e)); });
    });
    on('mcpSave', 'click', saveMcp);
    on('updCheck', 'click', checkForUpdate);
    on('updInstall', 'click', installUpdate);
    on('agentReload', 'click', reloadAgent);
    on('docReload', 'click', reloadDoctor);
    on('bootDoctor', 'click', function () {
      $('dlgDoctor').classList.add('over-boot');
      openDoctor();
    });
    on('bootSettings', 'click', openSettings);
    document.addEventListener('keydown', function (e) {
      trapTab(e);
      if (e.key !== 'Escape') return;
      if (confirmBox.cancel) {
        confirmBox.cancel();
        return;
      }
      if (dialogStack.length) {
        closeDialog(dialogStack[dialogStack.length - 1]);
        return;
      }
      closeDrawers();
    });

    loadAppInfo();
  }

  bind();
  boot();
})();
