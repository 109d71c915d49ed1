// Runs bring the agent loop and every tool, the larger part of the assistant's code: the panel
// draws a conversation without them, loads them once the page is idle, and at the latest when a
// run starts.
import { errorText } from '../../lib/ipc';
import { activeRuns } from './runState';
import type { RunRequest } from './runs';

type RunsModule = typeof import('./runs');

let loading: Promise<RunsModule> | undefined;

// The runs module; a load that failed is tried again at the next call.
export function loadRuns(): Promise<RunsModule> {
  loading ??= import('./runs').catch((error: unknown) => {
    loading = undefined;
    throw error;
  });
  return loading;
}

const IDLE_FALLBACK_MS = 200;

// Loads the runs module when the page is next idle (a failure is left to the first run, which
// loads again); answers the cancel.
export function preloadRunsWhenIdle(): () => void {
  // A failure is left to the first run, which loads again.
  const load = () => void loadRuns().catch(() => {});
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(load, { timeout: 1000 });
    return () => cancelIdleCallback(handle);
  }
  const timer = setTimeout(load, IDLE_FALLBACK_MS);
  return () => clearTimeout(timer);
}

// Starts a run as startRun does, once the runs are loaded. When they cannot be loaded the
// conversation stays as it is (the user's message kept) and the error bar says why.
export async function startRunLoaded(req: RunRequest): Promise<void> {
  let runs: RunsModule;
  try {
    runs = await loadRuns();
  } catch (error) {
    activeRuns.setError(req.conversationId, errorText(error));
    return;
  }
  await runs.startRun(req);
}
