// One background worker per window that mounts the shell. Start and stop run strictly in order
// through one promise chain, so a quick unmount and remount never leaves two workers.
import { useEffect } from 'react';
import { isDesktopRuntime } from '../../../lib/ipc';
import { readText } from '../../../lib/storage';
import { getModelForScenario } from '../../ai-settings/settings';
import type { PlatformChatResult } from '../../assistant/client/platform';
import { readRuntimeConfig } from '../../assistant/client/runtimeConfig';
import { modelScheduler } from '../../assistant/client/scheduler';
import { gatewayCallModel } from '../../assistant/client/model';
import { callCore } from '../core_calls';
import { workerEnabled, workerLimits } from './settings';
import { runTaskSteps, type BackgroundModel } from './steps';
import { abortableSleep, AutoExtractionWorker, type WorkerDeps } from './worker';

const backgroundModel: BackgroundModel = async (scene, messages, o) => {
  const bound = getModelForScenario(scene);
  if (!bound) throw new Error('未配置后台抽取所需的文本模型');
  const call = gatewayCallModel({ vendor: bound.vendor, model: bound.model }, { kind: 'background', workloadId: o.workloadId, stage: o.stage });
  // Platform answers also carry their usage, resolved model and request id.
  const result = (await call({ messages: messages as never, tools: [], temperature: 0, maxTokens: o.maxTokens, streaming: false }, {}, o.signal)) as PlatformChatResult;
  return {
    content: result.content,
    providerId: bound.vendor.id,
    modelId: result.resolvedModelId || bound.model.id,
    promptTokens: result.usage?.prompt_tokens,
    completionTokens: result.usage?.completion_tokens,
    requestId: result.requestId,
  };
};

export function desktopWorkerDeps(): WorkerDeps {
  return {
    core: callCore,
    now: () => Date.now(),
    sleep: abortableSleep,
    every: (fn, ms) => {
      const timer = setInterval(fn, ms);
      return () => clearInterval(timer);
    },
    enabled: () => workerEnabled(readText),
    foregroundBusy: () => modelScheduler.foregroundActive(),
    inFlight: (taskId) => modelScheduler.hasWorkload(taskId),
    newId: () => globalThis.crypto.randomUUID(),
    steps: (task, ctx) =>
      runTaskSteps(task, ctx, {
        limits: workerLimits(readRuntimeConfig()),
        hasModel: (scene) => getModelForScenario(scene) !== undefined,
        model: backgroundModel,
        media: {},
      }),
  };
}

export class WorkerRuntime {
  private count = 0;
  private generation = 0;
  private worker: AutoExtractionWorker | undefined;
  private chain: Promise<void> = Promise.resolve();

  constructor(private readonly makeWorker: () => AutoExtractionWorker) {}

  private transition(step: () => Promise<void> | void): void {
    this.chain = this.chain.then(step).catch((error) => console.error('[auto-extraction] worker runtime transition failed:', error));
  }

  // Returns the release of this acquisition (idempotent).
  acquire(): () => void {
    this.count += 1;
    this.generation += 1;
    this.transition(() => {
      if (this.count > 0 && !this.worker) {
        this.worker = this.makeWorker();
        this.worker.start();
      }
    });
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.count = Math.max(0, this.count - 1);
      if (this.count > 0) return;
      const expected = ++this.generation;
      queueMicrotask(() =>
        this.transition(async () => {
          if (this.count !== 0 || this.generation !== expected || !this.worker) return;
          const worker = this.worker;
          this.worker = undefined;
          await worker.stop();
        }),
      );
    };
  }

  // Settles once every queued start and stop has run.
  settled(): Promise<void> {
    return this.chain;
  }

  get active(): AutoExtractionWorker | undefined {
    return this.worker;
  }
}

const runtime = new WorkerRuntime(() => new AutoExtractionWorker(desktopWorkerDeps()));

// Mounted once by the shell: the worker runs while the shell is shown, in the desktop app only.
export function useAutoExtractionWorker(): void {
  useEffect(() => (isDesktopRuntime() ? runtime.acquire() : undefined), []);
}
