// The page's only way to the program: one function for every command the native side answers,
// taking exactly the argument keys that command reads, and the names of the events it sends.
(function () {
  'use strict';
  var qm = window.qm = window.qm || {};

  // Each command with the wire arguments it reads (one line each: a check compares this table
  // with the native one).
  var COMMANDS = {
    ask: ['question', 'collection', 'finalK', 'preferOpinion', 'timeDecay', 'sessionId', 'lang', 'relaxed', 'streamId'],
    ingest: [],
    reindex: [],
    doctor: [],
    collections: [],
    app_status: [],
    init_engine: [],
    auto_ingest_status: [],
    app_info: [],
    preflight: ['vaultPath'],
    get_settings: [],
    save_settings: ['settings', 'llmApiKey', 'localApiPassword'],
    pick_vault: [],
    pick_data_dir: [],
    open_data_dir: [],
    sessions_list: [],
    sessions_get: ['sessionId'],
    sessions_create: ['title', 'collection'],
    sessions_delete: ['sessionId'],
    open_source: ['uri'],
    reveal_path: ['path'],
    mcp_status: [],
    save_mcp_settings: ['patch'],
    mcp_client_config: ['client', 'readOnly'],
    agent_activity: ['limit'],
    update_check: [],
    update_install: []
  };

  var EVENTS = Object.freeze({
    ENGINE_READY: 'engine:ready',
    ENGINE_ERROR: 'engine:error',
    ENGINE_PROGRESS: 'engine:progress',
    AUTO_INGEST: 'engine:autoingest',
    LLM_DELTA: 'llm:delta',
    TRAY_INGEST: 'tray:ingest'
  });

  function bridge() { return window.quillmere; }

  function invoke(cmd, args) {
    var b = bridge();
    if (!b || typeof b.invoke !== 'function') return Promise.reject(new Error('bridge unavailable'));
    try { return Promise.resolve(args === undefined ? b.invoke(cmd) : b.invoke(cmd, args)); }
    catch (e) { return Promise.reject(e); }
  }

  // A key the command does not read is the page's own mistake: refused before it is sent.
  function command(name, keys) {
    return function (args) {
      if (args === undefined) return invoke(name);
      var stray = Object.keys(args).filter(function (k) { return keys.indexOf(k) < 0; });
      if (stray.length) return Promise.reject(new Error('command ' + name + ' reads no argument ' + stray.join(', ')));
      return invoke(name, args);
    };
  }

  var api = {};
  Object.keys(COMMANDS).forEach(function (name) { api[name] = command(name, COMMANDS[name]); });

  function listen(event, fn) {
    var b = bridge();
    if (b && typeof b.listen === 'function') b.listen(event, fn);
  }

  // The shell may refuse to let the page retitle the window; that is no fault of the page.
  function setWindowTitle(text) {
    var b = bridge();
    if (!b || typeof b.setTitle !== 'function') return Promise.resolve();
    return Promise.resolve().then(function () { return b.setTitle(text); }).catch(function () {});
  }

  qm.api = Object.freeze(api);
  qm.COMMANDS = Object.freeze(COMMANDS);
  qm.EVENTS = EVENTS;
  qm.listen = listen;
  qm.setWindowTitle = setWindowTitle;
})();
