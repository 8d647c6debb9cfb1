// The bridge's transport when the page runs in a plain browser against the loopback test host:
// each call is POSTed to /ipc/<command> on the page's own origin and answered with
// {"ok":true,"value":…,"events":n} or {"ok":false,"error":"…","events":n}; events arrive as
// server-sent events on /events, each message holding {"seq":n,"event":…,"payload":…} (the
// first one only {"seq":n}, where the sequence stood when the page connected).
// A reply is handed on only after the events sent before it (up to its "events" number), so
// the page sees the order the native side produced, as in the window.
(function () {
  'use strict';
  if (window.__quillmereTransport) return;
  const ORDER_WAIT_MS = 3000;
  let eventCallback = null;
  let delivered = 0;
  let waiters = [];

  function afterEvent(seq) {
    if (!seq || seq <= delivered) return Promise.resolve();
    return new Promise((resolve) => {
      const waiter = { seq, resolve };
      waiters.push(waiter);
      // A closed event stream must not hold a reply back for good.
      setTimeout(() => {
        waiters = waiters.filter((w) => w !== waiter);
        resolve();
      }, ORDER_WAIT_MS);
    });
  }

  const transport = {
    send(command, args) {
      return fetch('/ipc/' + encodeURIComponent(command), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args === undefined ? {} : args),
      }).then(
        (response) => response.json(),
        () => Promise.reject('the test host is not reachable'),
      ).then((reply) => afterEvent(reply.events).then(
        () => (reply.ok ? reply.value : Promise.reject(String(reply.error)))));
    },
    onEvent(callback) {
      eventCallback = callback;
    },
  };
  const events = new EventSource('/events');
  events.onmessage = (message) => {
    let data;
    try {
      data = JSON.parse(message.data);
    } catch (e) {
      return;
    }
    if (eventCallback && data.event !== undefined) eventCallback(data.event, data.payload);
    delivered = Math.max(delivered, data.seq || 0);
    const ready = waiters.filter((w) => w.seq <= delivered);
    waiters = waiters.filter((w) => w.seq > delivered);
    ready.forEach((w) => w.resolve());
  };
  Object.defineProperty(window, '__quillmereTransport', { value: Object.freeze(transport) });
})();
