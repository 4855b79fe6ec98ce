// Runs in the real window: each check's outcome goes back through the
// bridge with the command "report".
(async () => {
  'use strict';
  const k = window.__KESTRABEL__;
  const results = {};
  const fixture = await k.invoke('fixture');
  if (fixture.drop) {
    k.listen('drop', ({ payload }) => { k.invoke('report', { results: { drop: payload } }); });
    return;
  }
  results.stored_before = localStorage.getItem('kestrabel.sidebar');
  results.event = await new Promise((resolve) => { k.listen('probe', ({ payload }) => resolve(payload.n)); });
  try {
    results.known = await k.invoke('app_version');
  } catch (e) {
    results.known = 'rejected: ' + e;
  }
  try {
    await k.invoke('no_such_command', { a: 1 });
    results.unknown = 'resolved';
  } catch (e) {
    results.unknown = typeof e + ': ' + e;
  }
  const load = (src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve('loaded');
    img.onerror = () => resolve('failed');
    img.src = src;
  });
  results.instance = await load(k.assetUrl(fixture.instance));
  results.picture = await load(k.assetUrl(fixture.picture));
  try {
    const r = await fetch(k.assetUrl(fixture.instance));
    results.instance_fetch = 'status ' + r.status;
  } catch (e) {
    results.instance_fetch = 'failed';
  }
  try {
    const r = await fetch(k.assetUrl(fixture.wav), { headers: { Range: 'bytes=0-99' } });
    const body = await r.arrayBuffer();
    results.range = r.status + ' ' + body.byteLength + ' ' + r.headers.get('Content-Range');
  } catch (e) {
    results.range = 'failed: ' + e;
  }
  try {
    localStorage.setItem('kestrabel.sidebar', 'open');
    results.storage = localStorage.getItem('kestrabel.sidebar');
  } catch (e) {
    results.storage = 'failed: ' + e;
  }
  results.confirm = await k.dialog.confirm('Remove it?', { title: 'Remove', kind: 'warning' });
  results.open = await k.dialog.open({ multiple: true, title: 'Pick' });
  results.title = await k.window.setTitle('Chairs · Kestrabel');
  await k.invoke('report', { results });
})();
