// The abort controllers of background tasks being executed, by task id: the worker registers
// each execution, and a cancel from the task panel aborts it once the core has cancelled it.
const controllers = new Map<string, AbortController>();

// Registers the execution of `taskId`; the returned function removes it again.
export function registerTaskAbort(taskId: string, controller: AbortController): () => void {
  controllers.set(taskId, controller);
  return () => {
    if (controllers.get(taskId) === controller) controllers.delete(taskId);
  };
}

export function abortTask(taskId: string, reason: string): void {
  controllers.get(taskId)?.abort(reason);
}
