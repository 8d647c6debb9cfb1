// The page's state and its changes. The controller (app.js) alone changes it, saying which keys
// changed; each view subscribes to the keys it draws from and is called once per change that
// touches them.
(function () {
  'use strict';
  var qm = window.qm = window.qm || {};

  function createStore(initial) {
    var state = Object.assign({}, initial);
    var subscribers = [];

    function get() { return state; }

    // Its values are replaced, never changed in place: each change gives a new list or object.
    // A key set to the value it has still counts as changed.
    function set(patch) {
      var changed = Object.keys(patch);
      var before = {};
      changed.forEach(function (k) {
        before[k] = state[k];
        state[k] = patch[k];
      });
      subscribers.slice().forEach(function (s) {
        if (s.keys.some(function (k) { return changed.indexOf(k) >= 0; })) s.fn(state, changed, before);
      });
    }

    function subscribe(keys, fn) {
      var entry = { keys: keys, fn: fn };
      subscribers.push(entry);
      return function () {
        var i = subscribers.indexOf(entry);
        if (i >= 0) subscribers.splice(i, 1);
      };
    }

    return { get: get, set: set, subscribe: subscribe };
  }

  qm.createStore = createStore;
  qm.store = createStore({
    status: null,          // the last app_status reply
    settings: null,        // the last get_settings reply
    cols: [],              // the retrieval views
    col: 'all',            // the chosen view
    sessions: [],          // the stored chats, newest first
    cur: null,             // the chat on the screen, once stored
    msgs: [],              // the conversation on the screen
    pending: null,         // the running question: its bubble, conversation, session and stream
    busy: false,           // 'ask', 'ingest' or 'reindex' while one runs
    ready: false,          // an engine is open
    startupWarningShown: false,
    appInfo: null,         // the app_info reply, read once
    mcp: null              // the last agent-server settings
  });
})();
