// The bridge's transport inside the desktop window: calls go to the native "ipc" script
// message handler, whose reply settles the promise; the native side delivers events by calling
// window.__quillmereTransport.dispatch(event, payload).
(function () {
  'use strict';
  if (window.__quillmereTransport) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  let eventCallback = null;
  const transport = {
    send(command, args) {
      if (!handler) return Promise.reject('the native bridge is not available');
      return handler.postMessage({ command, args: JSON.stringify(args === undefined ? {} : args) })
        .then((reply) => JSON.parse(reply));
    },
    onEvent(callback) {
      eventCallback = callback;
    },
    dispatch(event, payload) {
      if (eventCallback) eventCallback(event, payload);
    },
  };
  Object.defineProperty(window, '__quillmereTransport', { value: Object.freeze(transport) });
})();
