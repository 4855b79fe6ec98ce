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
  Promise.all([k.invoke('app_version'), k.invoke('this_instance')]).then(
    ([version, instance]) => {
      line.textContent = `Version ${version} · installation ${instance.id}`;
    },
    (error) => { line.textContent = error; });
})();
