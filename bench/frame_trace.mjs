// The main thread's work in each frame, read from Chromium's own trace while `drive()` runs: the
// tasks between one frame's start on the main thread and the next (script, style, layout, paint),
// in wall time and in the thread's own CPU time, with the collector's pauses.
export async function traceFrames(page, drive) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const finished = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { categories: 'toplevel,devtools.timeline,disabled-by-default-devtools.timeline,disabled-by-default-devtools.timeline.frame', transferMode: 'ReportEvents' });
  const heapBefore = (await cdp.send('Runtime.getHeapUsage')).usedSize;
  const driven = await drive();
  const heapAfter = (await cdp.send('Runtime.getHeapUsage')).usedSize;
  await cdp.send('Tracing.end');
  await finished;
  await cdp.detach();
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid);
  const frames = onMain.filter((e) => e.name === 'BeginMainThreadFrame').map((e) => e.ts).sort((x, y) => x - y);
  const tasks = onMain.filter((e) => e.name === 'RunTask' && e.ph === 'X');
  // Wall time, and the thread's own CPU time (tdur, in proportion to the part of a task inside the
  // frame): a frame long in wall time but short in CPU time waited for a core the machine lacked.
  const busy = [];
  const cpu = [];
  for (let i = 0; i + 1 < frames.length; i++) {
    let sum = 0;
    let own = 0;
    for (const t of tasks) {
      const inside = Math.max(0, Math.min(t.ts + t.dur, frames[i + 1]) - Math.max(t.ts, frames[i]));
      sum += inside;
      if (inside > 0 && t.dur > 0) own += (inside / t.dur) * (t.tdur ?? t.dur);
    }
    busy.push(sum / 1000);
    cpu.push(own / 1000);
  }
  // The collector's pauses on the main thread, and how much the drive left for it to free.
  const gcs = onMain.filter((e) => (e.name === 'MinorGC' || e.name === 'MajorGC') && e.ph === 'X');
  const freed = gcs.reduce((sum, e) => sum + Math.max(0, (e.args?.usedHeapSizeBefore ?? 0) - (e.args?.usedHeapSizeAfter ?? 0)), 0);
  const withGc = (i) => gcs.some((g) => g.ts < frames[i + 1] && g.ts + g.dur > frames[i]);
  const slowWithGc = busy.filter((x, i) => x > 16 && withGc(i)).length;
  const gc = {
    minor: gcs.filter((e) => e.name === 'MinorGC').length,
    major: gcs.filter((e) => e.name === 'MajorGC').length,
    ms: gcs.reduce((sum, e) => sum + e.dur, 0) / 1000,
    maxMs: Math.max(0, ...gcs.map((e) => e.dur / 1000)),
    // What the page allocated meanwhile: what the collector freed plus what the heap grew.
    kibPerFrame: (freed + heapAfter - heapBefore) / 1024 / Math.max(1, busy.length),
    slowWithGc,
  };
  const slowOnCpu = busy.filter((x, i) => x > 16 && cpu[i] > 16).length;
  // Where the frames over 16 ms in CPU time spent it: the main thread's named steps, in wall time
  // summed over those frames (a step inside another counts in both, as the timeline nests them).
  const steps = ['FunctionCall', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'UpdateLayoutTree', 'Layout',
    'PrePaint', 'Paint', 'Layerize', 'Commit', 'Decode Image', 'ImageDecodeTask', 'HitTest', 'ScrollLayer', 'MinorGC', 'MajorGC'];
  const named = onMain.filter((e) => e.ph === 'X' && steps.includes(e.name));
  const slowSteps = {};
  for (let i = 0; i + 1 < frames.length; i++) {
    if (!(busy[i] > 16 && cpu[i] > 16)) continue;
    for (const e of named) {
      const inside = Math.max(0, Math.min(e.ts + e.dur, frames[i + 1]) - Math.max(e.ts, frames[i]));
      if (inside > 0) slowSteps[e.name] = (slowSteps[e.name] ?? 0) + inside / 1000;
    }
  }
  return { busy, cpu, gc, slowOnCpu, slowSteps, driven };
}

export const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
