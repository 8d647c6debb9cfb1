// The main view drawn from the store: status chips and buttons, the progress bar, the
// retrieval views, the chat history, the conversation and its sources.
(function () {
  'use strict';
  var qm = window.qm = window.qm || {};
  var kit = qm.kit;
  var store = qm.store;
  var $ = kit.$;
  var esc = kit.esc;
  var num = kit.num;
  var fmtMs = kit.fmtMs;
  var notice = kit.notice;

  var STAGE = { opinion: '我的观点', digest: '消化总结', raw: '外部素材' };
  var SUG = ['我之前关于 Agent 蒸馏有哪些想法？', '上个月会议里关于 RAG 的结论是什么？', '帮我梳理一下我对向量库选型的判断'];
  var COL_ICON = { my_opinion_lib: 'brain', material_lib: 'book', timeline_lib: 'clock' };

  // ---------- status and buttons ----------
  function renderStatus(state) {
    var st = state.status || {};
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
    var value = st.llm_configured ? (st.llm_model ? String(st.llm_model) : '已配置') : '未配置（纯检索）';
    $('llmVal').textContent = value;
    $('llmVal').title = value;
    llm.className = st.llm_configured ? 'chip' : 'chip warn';
  }

  var BUSY_NOTE = {
    ingest: '正在更新知识库，完成后才能提问',
    reindex: '正在重建索引，完成后才能提问'
  };
  // The ask command refuses a longer question (in characters, after trimming).
  var MAX_QUESTION_CHARS = 4000;
  function questionLength() { return Array.from(kit.trim($('q').value)).length; }
  function questionTooLong() { return questionLength() > MAX_QUESTION_CHARS; }

  function renderButtons(state) {
    state = state || store.get();
    var off = state.busy || !state.ready;
    $('btnIngest').disabled = off;
    $('btnReindex').disabled = off;
    var tooLong = questionTooLong();
    $('btnSend').disabled = !!state.busy || tooLong;
    var note = $('composerNote');
    if (state.busy && BUSY_NOTE[state.busy]) {
      note.textContent = BUSY_NOTE[state.busy];
    } else if (tooLong) {
      kit.fillParts(note, ['问题太长，还不能发送：', '有 ' + questionLength() + ' 个字，超过 ' + MAX_QUESTION_CHARS +
        ' 个字的上限；请删减后再发送，输入的内容会保留。'], true);
    } else {
      note.textContent = '';
    }
    note.hidden = !note.textContent;
  }

  // ---------- progress ----------
  var progressTimer = 0;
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
    kit.setProgramText($('progressMsg'), p.message == null ? '' : String(p.message));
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

  // ---------- retrieval views and history ----------
  function renderCols(state) {
    $('cols').innerHTML = state.cols.map(function (c) {
      var cls = 'col-btn' + (c.id === state.col ? ' on' : c.id === 'archive_lib' ? ' dim' : '');
      return '<button type="button" class="' + cls + '" data-col="' + esc(c.id) + '">' +
        window.icon(COL_ICON[c.id] || 'box') + '<span><b>' + esc(c.label) + '</b>' + kit.programHtml('small', '', c.stage_filter) +
        '</span></button>';
    }).join('');
  }

  // A chat's title is the user's text; the list's own words (no chats, an untitled chat) are
  // the interface's. The current chat is scrolled into the list's view.
  function renderHist(state) {
    var hist = $('hist');
    if (!state.sessions.length) {
      hist.innerHTML = '<div class="hist-empty">还没有对话</div>';
      return;
    }
    var cur = state.cur && state.cur.session_id;
    hist.innerHTML = state.sessions.map(function (s) {
      var title = s.title ? String(s.title) : '未命名对话';
      return '<button type="button" class="hist-item' + (s.session_id === cur ? ' on' : '') + '" data-sid="' +
        esc(s.session_id) + '" title="' + esc(title) + '"' + (s.title ? ' translate="no"' : '') + '>' + esc(title) + '</button>';
    }).join('');
    var on = hist.querySelector('.hist-item.on');
    if (!on) return;
    var top = on.offsetTop - hist.offsetTop;
    if (top < hist.scrollTop) hist.scrollTop = top;
    else if (top + on.offsetHeight > hist.scrollTop + hist.clientHeight) hist.scrollTop = top + on.offsetHeight - hist.clientHeight;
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

  function scrollBottom() {
    var c = $('conv');
    c.scrollTop = c.scrollHeight;
  }

  // Whether a running question belongs to the conversation on the screen: the one it was
  // asked in, or its session opened again meanwhile.
  function belongsHere(pending, state) {
    if (!pending) return false;
    if (pending.conv === state.msgs) return true;
    return !!(pending.sid && state.cur && state.cur.session_id === pending.sid);
  }
  function pendingHere(state) { return belongsHere(state.pending, state); }

  function render(state) {
    state = state || store.get();
    var box = $('convInner');
    var shownPending = pendingHere(state) ? state.pending : null;
    if (!state.msgs.length && !shownPending) {
      box.innerHTML = '<div class="empty"><h2 class="serif">你之前是怎么想的？</h2>' +
        '<div class="muted">在你自己的笔记里找答案，每句话都能追溯到原文。</div><div class="sugs">' +
        SUG.map(function (s) { return '<button type="button" class="sug">' + esc(s) + '</button>'; }).join('') +
        '</div></div>';
    } else {
      box.innerHTML = state.msgs.map(function (m, i) {
        if (m.role === 'user') return '<div class="msg-user"><div translate="no">' + esc(m.content) + '</div></div>';
        return renderAssistant(m, i);
      }).join('');
      if (shownPending) box.appendChild(shownPending.el);
    }
    var last = null;
    for (var i = state.msgs.length - 1; i >= 0; i--) {
      if (state.msgs[i].role !== 'user') { last = state.msgs[i]; break; }
    }
    renderSources(last ? last.sources : null);
    renderHist(state);
    scrollBottom();
  }

  function renderAssistant(m, i) {
    var h = '<div class="msg-ai" data-idx="' + i + '"><span class="mark mark-28">' + window.icon('brain') +
      '</span><div class="ai-body">';
    if (m.content) h += '<div class="md" translate="no">' + md(m.content) + '</div>';
    if (m.error != null) h += '<div class="md"><p>' + kit.prefixedHtml('出错了：', m.error) + '</p></div>';
    var d = m.data;
    if (d) {
      if (d.kind === 'refused') {
        h += notice('warn', '这不是来自你的笔记：检索没有找到达到证据门槛的片段，因此没有调用大模型。', true) +
          '<button type="button" class="btn ghost relax" data-idx="' + i + '">' + window.icon('refresh') +
          '<span>放宽证据再答一次</span></button>';
      } else if (d.kind === 'retrieval_only') {
        h += retrievalOnlyNotice(d.context);
      } else if (d.kind === 'llm_error') {
        // The answer is the recalled passages, as a retrieval-only one's is.
        h += notice('bad', '<span>大模型调用失败，已降级为检索结果。</span> ' + kit.programHtml('span', '', d.error || ''), true) +
          recalledBox(d.context || recalledText(d.sources || []));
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
    return notice('info', (stored ? '<span>这次回答没有大模型作答，下面是</span>' : '<span>未配置大模型，下面是</span>') +
      '<b>纯检索</b><span>结果：可以直接读召回的原文，也可以展开右侧来源逐个核对。</span>') + recalledBox(context);
  }
  function recalledBox(context) {
    if (!context) return '';
    return '<div class="notice info"><div class="recall"><b>召回的原文</b><span translate="no">' + esc(context) + '</span></div></div>';
  }
  function recalledText(sources) {
    return sources.map(function (s, i) {
      s = s || {};
      var head = '[S' + (i + 1) + '] ' + (s.source_title || '') + (s.heading_path ? ' › ' + s.heading_path : '');
      return head + '\n' + (s.chunk_text || '');
    }).join('\n\n');
  }

  // The bubble of a question that is still being answered; the answer streams into its text.
  function pendingBubble() {
    var el = document.createElement('div');
    el.className = 'msg-ai pending';
    el.innerHTML = '<span class="mark mark-28">' + window.icon('brain') + '</span><div class="ai-body">' +
      '<div class="pending-state"><span class="dots"><i></i><i></i><i></i></span><span>正在翻阅你的笔记…</span></div>' +
      '<div class="stream" translate="no" aria-live="polite"></div></div>';
    return { el: el, text: el.querySelector('.stream') };
  }
  // The first fragment replaces the waiting line.
  function appendStream(pending, fragment) {
    var waiting = pending.el.querySelector('.pending-state');
    if (waiting) waiting.remove();
    pending.text.textContent += fragment;
    scrollBottom();
  }

  // ---------- sources ----------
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
        (date ? '<span>' + esc(date) + '</span>' : '') +
        (s.file_missing ? '<span class="gone">文件已不在笔记库中</span>' : '') + '</div>';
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
      if (s.source_uri && !s.file_missing) {
        h += '<button type="button" class="link-btn open-src" data-uri="' + esc(s.source_uri) + '" data-path="' +
          esc(s.source_path || '') + '">' + window.icon('ext') + '<span>在 Obsidian 中打开</span></button>';
      }
      return h + '</div>';
    }).join('');
  }

  function focusSource(n) {
    if (kit.isNarrow()) kit.openDrawer('show-src');
    var card = $('srcList').querySelectorAll('.card')[n - 1];
    if (!card) return;
    card.scrollIntoView({ behavior: 'smooth', block: 'center' });
    card.classList.add('flash');
    clearTimeout(card.__flash);
    card.__flash = setTimeout(function () { card.classList.remove('flash'); }, 1600);
  }

  function autosize() {
    var q = $('q');
    q.style.height = 'auto';
    q.style.height = Math.min(q.scrollHeight, 160) + 'px';
    renderButtons();
  }

  // ---------- the composer and the main view ----------
  function question() { return kit.trim($('q').value); }
  function setQuestion(text) { $('q').value = text; }
  function clearQuestion() {
    $('q').value = '';
    autosize();
  }
  function focusQuestion() { $('q').focus(); }

  // The ask options the composer has: the number of sources and the two switches.
  function askOptions() {
    return { finalK: Number($('topk').value), preferOpinion: $('preferOpinion').checked, timeDecay: $('timeDecay').checked };
  }
  // The composer's options as the program's defaults and the user's settings `us` have them
  // (each left as it is while unknown).
  function showAskDefaults(sourceCount, us) {
    if (sourceCount != null) {
      $('topk').value = String(sourceCount);
      $('topkVal').textContent = $('topk').value;
    }
    if (us) {
      $('preferOpinion').checked = us.prefer_opinion !== false;
      $('timeDecay').checked = us.time_decay_enabled !== false;
    }
  }

  function showMain() {
    qm.bootView.hide();
    $('app').hidden = false;
    document.documentElement.setAttribute('data-view', 'main');
  }
  function mainShown() { return !$('app').hidden; }

  function showVersion(a) { $('verLine').textContent = 'v' + a.version + ' · ' + a.profile; }
  function showVersionUnknown() { $('verLine').textContent = 'v?'; }

  // `on` holds the controller's handlers.
  function bind(on) {
    var bindEl = kit.on;
    // sidebar
    bindEl('newChat', 'click', on.newChat);
    bindEl('cols', 'click', function (e) {
      var b = e.target.closest('[data-col]');
      if (b) on.chooseCol(b.dataset.col);
    });
    bindEl('hist', 'click', function (e) {
      var b = e.target.closest('[data-sid]');
      if (b) on.openSession(b.dataset.sid);
    });
    bindEl('topk', 'input', function () { $('topkVal').textContent = $('topk').value; });
    bindEl('btnSettings', 'click', on.openSettings);
    bindEl('btnDataDir', 'click', on.openDataDir);
    bindEl('verLine', 'click', on.openAbout);

    // top bar and conversation
    bindEl('btnMenu', 'click', function () { kit.openDrawer('show-side'); });
    bindEl('btnSources', 'click', function () { kit.openDrawer('show-src'); });
    bindEl('scrim', 'click', kit.closeDrawers);
    bindEl('btnIngest', 'click', on.ingest);
    bindEl('btnReindex', 'click', on.reindex);
    bindEl('btnSend', 'click', function () { on.ask(false); });
    bindEl('q', 'input', autosize);
    bindEl('q', 'keydown', function (e) {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
        e.preventDefault();
        on.ask(false);
      }
    });
    bindEl('convInner', 'click', function (e) {
      var el = e.target.closest('.cite, .sug, .relax, .show-src');
      if (!el) return;
      if (el.classList.contains('cite')) focusSource(Number(el.dataset.n));
      else if (el.classList.contains('sug')) {
        setQuestion(el.textContent);
        on.ask(false);
      } else if (el.classList.contains('relax')) on.relaxedReask(Number(el.dataset.idx));
      else {
        var m = store.get().msgs[Number(el.dataset.idx)];
        renderSources(m ? m.sources : null);
        if (kit.isNarrow()) kit.openDrawer('show-src');
      }
    });
    bindEl('srcList', 'click', function (e) {
      var ex = e.target.closest('.excerpt');
      if (ex) ex.classList.toggle('open');
      var link = e.target.closest('.open-src');
      if (link) on.openSource(link.dataset.uri || '', link.dataset.path || '');
    });
  }

  store.subscribe(['status'], function (state) {
    renderStatus(state);
    renderButtons(state);
  });
  store.subscribe(['busy', 'ready'], renderButtons);
  store.subscribe(['cols', 'col'], renderCols);
  store.subscribe(['sessions', 'cur'], renderHist);
  // A question running in another conversation changes nothing on the screen.
  store.subscribe(['msgs', 'pending'], function (state, changed, before) {
    if (changed.indexOf('msgs') < 0 && !pendingHere(state) && !belongsHere(before.pending, state)) return;
    render(state);
  });

  qm.chatView = {
    render: render, renderSources: renderSources, focusSource: focusSource, autosize: autosize,
    showProgress: showProgress, hideProgress: hideProgress, pendingHere: pendingHere,
    pendingBubble: pendingBubble, appendStream: appendStream, questionTooLong: questionTooLong,
    bind: bind, question: question, setQuestion: setQuestion, clearQuestion: clearQuestion,
    focusQuestion: focusQuestion, askOptions: askOptions, showAskDefaults: showAskDefaults, showMain: showMain,
    mainShown: mainShown, showVersion: showVersion, showVersionUnknown: showVersionUnknown
  };
})();
