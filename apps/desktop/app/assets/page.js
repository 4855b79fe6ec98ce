// Placeholder page: shows that the bridge answers and that the start-up
// update event arrives.
(() => {
  'use strict';
  const k = window.__KESTRABEL__;
  const line = document.getElementById('bridge');
  const update = document.getElementById('update');
  if (!k) {
    line.textContent = 'The bridge is not available.';
    return;
  }
  k.listen('update', ({ payload }) => {
    update.textContent = payload.available ? `Kestrabel ${payload.available} is available.` : '';
  });
  Promise.all([k.invoke('app_version'), k.invoke('this_instance'), k.invoke('list_decisions')]).then(
    ([version, instance, decisions]) => {
      const count = decisions.length === 1 ? '1 decision' : `${decisions.length} decisions`;
      line.textContent = `Version ${version} · installation ${instance.id} · ${count}`;
    },
    (error) => { line.textContent = error; });
})();
