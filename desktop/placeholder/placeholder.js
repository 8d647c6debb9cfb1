// The page of a build without the web UI: shows the status the engine reports.
'use strict';
const stateLine = document.getElementById('state');
const statusBox = document.getElementById('status');

function show(status) {
  stateLine.textContent = status.ready ? '引擎已就绪' : (status.message || '引擎未就绪');
  statusBox.textContent = JSON.stringify(status, null, 2);
}

function poll() {
  window.quillmere.invoke('app_status').then((status) => {
    show(status);
    if (!status.ready && status.configured) setTimeout(poll, 1000);
  }, (error) => {
    stateLine.textContent = String(error);
  });
}

window.quillmere.listen('engine:ready', show);
window.quillmere.listen('engine:error', (text) => { stateLine.textContent = text; });
window.quillmere.setTitle('Quillmere  v0.1.5').catch(() => {});
poll();
