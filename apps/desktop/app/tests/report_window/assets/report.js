// Runs in the real window: a pdf export as the order screen makes it, through
// the bridge (Documents folder, render, save dialog, commit), reported back
// with the command "report".
(async () => {
  'use strict';
  const k = window.__KESTRABEL__;
  const results = { stages: [] };
  try {
    const decision = await k.invoke('fixture');
    await k.listen('export_progress', ({ payload }) => { results.stages.push(payload.stage); });
    results.documents = await k.path.documents();
    const rendered = await k.invoke('render_document', { decision, format: 'pdf', generated: '2026-12-26' });
    results.suggested = rendered.suggested;
    const path = await k.dialog.save({
      defaultPath: `${results.documents}/${rendered.suggested}`,
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    });
    results.outcome = await k.invoke('commit_export', { temp: rendered.temp, destination: path });
  } catch (e) {
    results.error = String(e);
  }
  await k.invoke('report', { results });
})();
