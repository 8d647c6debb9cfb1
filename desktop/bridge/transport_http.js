// The bridge's transport when the page runs in a plain browser against the loopback test host:
// each call is POSTed to /ipc/<command> on the page's own origin and answered with
// {"ok":true,"value":…} or {"ok":false,"error":"…"}; events arrive as server-sent events on
// /events, each message holding {"event":…,"payload":…}.
(function () {
  'use strict';
  if (window.__quillmereTransport) return;
  let eventCallback = null;
  const transport = {
    send(command, args) {
      return fetch('/ipc/' + encodeURIComponent(command), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args === undefined ? {} : args),
      }).then(
        (response) => response.json(),
        () => Promise.reject('the test host is not reachable'),
      ).then((reply) => (reply.ok ? reply.value : Promise.reject(String(reply.error))));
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
    if (eventCallback) eventCallback(data.event, data.payload);
  };
  Object.defineProperty(window, '__quillmereTransport', { value: Object.freeze(transport) });
})();
