// The bridge's transport inside the desktop window: each call goes to the native "ipc" script
// message handler as {id, command, args}; the native side settles it by calling
// window.__quillmereTransport.settle(id, ok, text) and delivers events by calling
// window.__quillmereTransport.dispatch(event, payload), both in the order it sends them.
(function () {
  'use strict';
  if (window.__quillmereTransport) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  let eventCallback = null;
  // Ids start at a random point, so that a reply meant for a page that was since reloaded
  // settles nothing in the new one.
  let lastId = Math.floor(Math.random() * 2 ** 40);
  const pending = new Map();

  function settle(id, ok, text) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(new Error(String(text)));
      return;
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      call.reject(e);
      return;
    }
    call.resolve(value);
  }

  const transport = {
    send(command, args) {
      if (!handler) return Promise.reject('the native bridge is not available');
      const id = ++lastId;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          const posted = handler.postMessage({ id, command, args: JSON.stringify(args === undefined ? {} : args) });
          if (posted && typeof posted.catch === 'function') posted.catch((e) => settle(id, false, e && e.message !== undefined ? e.message : e));
        } catch (e) {
          settle(id, false, e && e.message !== undefined ? e.message : e);
        }
      });
    },
    onEvent(callback) {
      eventCallback = callback;
    },
    dispatch(event, payload) {
      if (eventCallback) eventCallback(event, payload);
    },
    settle,
  };
  Object.defineProperty(window, '__quillmereTransport', { value: Object.freeze(transport) });
})();
