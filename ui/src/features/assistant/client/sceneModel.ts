// The model a scene's recognition or review asks (the workbook scan, the fill positions, the
// template engine): the one the user bound to the scene, called through the interface's model
// gateway as one whole answer without tools.

import { getModelForScenario, type ResolvedModel } from '../../ai-settings/settings';
import { gatewayCallModel, type RunModel } from './model';
import type { CallModel } from '../loop/loop';

export interface ModelQuestion {
  system: string;
  user: string;
  temperature: number;
  maxTokens?: number;
}

/** One question, its answer's text; rejects with the model's failure. */
export type AskModel = (question: ModelQuestion, signal: AbortSignal) => Promise<string>;

export interface SceneModel {
  ask: AskModel;
  /** The model that answers, when one is bound. */
  modelId?: string;
}

export const noSceneModelText = (scene: string) => `场景「${scene}」无可用模型,请到右上角齿轮中配置 AI 厂家与活跃模型`;

export interface SceneModelDeps {
  resolve?: (scene: string) => ResolvedModel | undefined;
  callModel?: (run: RunModel) => CallModel;
}

/**
 * The scene's model as it is configured now. With none bound every question rejects with the
 * scene's "无可用模型" text.
 */
export function sceneModel(scene: string, deps: SceneModelDeps = {}): SceneModel {
  const resolved = (deps.resolve ?? getModelForScenario)(scene);
  if (!resolved) return { ask: async () => Promise.reject(new Error(noSceneModelText(scene))) };
  const run: RunModel = { vendor: resolved.vendor, model: resolved.model };
  const call = (deps.callModel ?? ((r) => gatewayCallModel(r, { kind: 'interactive', workloadId: `template_${scene}` })))(run);
  return {
    modelId: resolved.model.id,
    ask: async ({ system, user, temperature, maxTokens }, signal) =>
      (
        await call(
          { messages: [{ role: 'system', content: system }, { role: 'user', content: user }], tools: [], temperature, maxTokens, streaming: false },
          {},
          signal,
        )
      ).content,
  };
}
