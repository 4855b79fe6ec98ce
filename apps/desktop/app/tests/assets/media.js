// Plays local media through the asset channel in the real window: a long
// take to its end and into its last second, a take, two clips and a take
// routed through a gain node; the outcomes go back with "report".
(async () => {
  'use strict';
  const k = window.__KESTRABEL__;
  const fixture = await k.invoke('fixture');
  const results = {};
  // Whatever reaches the console: the page's own lines, uncaught errors and
  // refusals of the content security policy.
  results.console = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    console[level] = (...args) => {
      results.console.push(level + ': ' + args.join(' '));
      original.apply(console, args);
    };
  }
  window.addEventListener('error', (e) => results.console.push('error: ' + e.message));
  window.addEventListener('unhandledrejection', (e) => results.console.push('rejection: ' + e.reason));
  document.addEventListener('securitypolicyviolation', (e) => results.console.push('refused: ' + e.blockedURI));

  // The first of `names` fired on `el`, or "timeout" after a generous wait
  // (a guard against a stall, not a measure).
  const next = (el, names) => new Promise((resolve) => {
    const done = (value) => {
      clearTimeout(guard);
      for (const n of names) el.removeEventListener(n, heard);
      resolve(value);
    };
    const heard = (e) => done(e.type);
    const guard = setTimeout(() => done('timeout'), 30000);
    for (const n of names) el.addEventListener(n, heard);
  });
  const failure = (el, what) => (el.error ? 'error ' + el.error.code : what);
  const load = async (el, path) => {
    const loaded = next(el, ['loadeddata', 'error']);
    el.src = k.assetUrl(path);
    return (await loaded) === 'loadeddata' ? 'loaded' : failure(el, 'not loaded');
  };
  const play = async (el) => {
    try {
      await el.play();
      return 'playing';
    } catch (e) {
      return 'refused: ' + e.name;
    }
  };
  // Plays until the position has passed half a second, then pauses.
  const advances = async (el, path) => {
    const loaded = await load(el, path);
    if (loaded !== 'loaded') return loaded;
    const playing = await play(el);
    if (playing !== 'playing') return playing;
    while (el.currentTime <= 0.5) {
      const heard = await next(el, ['timeupdate', 'ended', 'error']);
      if (heard !== 'timeupdate') return failure(el, heard + ' at ' + el.currentTime.toFixed(2));
    }
    const paused = next(el, ['pause']);
    el.pause();
    await paused;
    return 'advanced';
  };
  // Each outcome is reported as it comes, so a stall shows where it is.
  const guarded = async (key, check) => {
    try {
      results[key] = await check();
    } catch (e) {
      results[key] = 'threw: ' + e;
    }
    await k.invoke('report', { results });
  };

  await guarded('long_range', async () => {
    const r = await fetch(k.assetUrl(fixture.long), { headers: { Range: 'bytes=0-' } });
    const body = await r.arrayBuffer();
    return r.status + ' ' + body.byteLength + ' ' + r.headers.get('Content-Range');
  });
  const long = document.getElementById('long');
  await guarded('long_end', async () => {
    const loaded = await load(long, fixture.long);
    if (loaded !== 'loaded') return loaded;
    const ended = next(long, ['ended', 'error']);
    const playing = await play(long);
    if (playing !== 'playing') return playing;
    const heard = await ended;
    return heard === 'ended' && long.currentTime >= long.duration - 0.05 ? 'ended' : failure(long, heard);
  });
  // After its end the player holds a seek until it plays again.
  await guarded('long_seek', async () => {
    const seeked = next(long, ['seeked', 'error']);
    const ended = next(long, ['ended', 'error']);
    long.currentTime = long.duration - 0.6;
    const playing = await play(long);
    if (playing !== 'playing') return playing;
    const heard = await seeked;
    if (heard !== 'seeked') return failure(long, heard);
    const into = long.currentTime > long.duration - 1 ? 'in the last second' : 'at ' + long.currentTime;
    return into + ', then ' + (await ended);
  });

  // A JSON file directly in the application data folder is not served to a
  // media element either; the same bytes elsewhere are.
  await guarded('refused', () => load(document.createElement('audio'), fixture.refused));
  await guarded('served', () => load(document.createElement('audio'), fixture.served));
  await guarded('take', () => advances(document.getElementById('take'), fixture.take));
  await guarded('webm', () => advances(document.getElementById('webm'), fixture.webm));
  await guarded('mp4', () => advances(document.getElementById('mp4'), fixture.mp4));
  results.clips = ['webm', 'mp4'].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  });

  // `promise`, or "timeout" after a generous wait (a guard against a stall).
  const within = (promise, what) => new Promise((resolve) => {
    const guard = setTimeout(() => resolve('timeout ' + what), 30000);
    promise.then((value) => { clearTimeout(guard); resolve(value); },
                 (e) => { clearTimeout(guard); resolve('threw: ' + e); });
  });
  await guarded('gain', async () => {
    const routed = document.getElementById('routed');
    routed.loop = true;
    const loaded = await load(routed, fixture.take);
    if (loaded !== 'loaded') return loaded;
    const context = new AudioContext();
    const gain = context.createGain();
    gain.gain.value = 2;
    const analyser = context.createAnalyser();
    context.createMediaElementSource(routed).connect(gain).connect(analyser).connect(context.destination);
    // Each step is reported, so a stall shows which one it is.
    results.gain = 'resuming';
    await k.invoke('report', { results });
    const resumed = await within(context.resume().then(() => 'resumed'), 'resuming the audio context');
    if (resumed !== 'resumed') return resumed;
    results.gain = 'starting';
    await k.invoke('report', { results });
    const playing = await within(play(routed), 'starting the routed take');
    if (playing !== 'playing') return playing;
    const samples = new Float32Array(analyser.fftSize);
    for (let i = 0; i < 300; ++i) {
      analyser.getFloatTimeDomainData(samples);
      if (samples.some((s) => s !== 0)) {
        routed.pause();
        return 'sound';
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    routed.pause();
    return 'silence';
  });

  results.done = true;
  await k.invoke('report', { results });
})();
