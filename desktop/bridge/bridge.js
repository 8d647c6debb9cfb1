// The page's bridge to the native side: window.quillmere with invoke(command, args) → promise,
// listen(event, handler) and setTitle(text). The transport that carries the calls is a separate
// object installed before this script as window.__quillmereTransport:
//   send(command, args) → promise of the reply (rejected with the error text),
//   onEvent(callback(event, payload)) → the transport calls back for every event it receives.
(function () {
  'use strict';
  if (window.quillmere) return;
  const transport = window.__quillmereTransport;
  const listeners = new Map();

  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers)) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function invoke(command, args) {
    if (!transport) return Promise.reject('the bridge has no transport');
    return Promise.resolve().then(() => transport.send(String(command), args === undefined ? {} : args));
  }

  // Returns a function that removes the handler.
  function listen(event, handler) {
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    handlers.add(handler);
    return () => handlers.delete(handler);
  }

  // The window's title belongs to the native side: this call is refused there.
  function setTitle(title) {
    return invoke('plugin:window|set_title', { label: 'main', value: String(title) });
  }

  if (transport && transport.onEvent) transport.onEvent(deliver);
  Object.defineProperty(window, 'quillmere', {
    value: Object.freeze({ invoke, listen, setTitle }),
    writable: false,
    configurable: false,
  });
})();
