// Tuning the recognition from a user's correction: the chat model is asked for a suggestion,
// which is merged into the installation's patch. A model that fails or answers nonsense gives a
// default suggestion saying why, so a correction never fails because of the model.

import { errorText } from '../../lib/ipc';
import { sceneModel, type AskModel } from '../assistant/client/sceneModel';
import { newPatch } from './patch';
import { TUNING_SYSTEM, tuningUser, type TuningFacts } from './prompts';
import { FIELD_TYPES, type CorrectionRecord, type EvolutionPatch, type FieldType, type TuningSuggestion } from './types';
import { logTokenUsage } from './usage';

export const TUNING_SCENARIO = 'chat';
export const TUNING_ESTIMATED_TOKENS = 500;

const isMap = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function finiteNumbers(v: unknown): Record<string, number> | undefined {
  if (!isMap(v)) return undefined;
  return Object.fromEntries(Object.entries(v).filter((e): e is [string, number] => typeof e[1] === 'number' && Number.isFinite(e[1])));
}

const texts = (v: unknown): string[] | undefined => (Array.isArray(v) && v.every((x) => typeof x === 'string') ? v : undefined);

/** The suggestion in a model's answer; an answer that holds no readable JSON gives the default one. */
export function parseSuggestion(answer: string, type: string): TuningSuggestion {
  const fenced = /```(?:json)?\s*([\s\S]*?)```/i.exec(answer);
  let json = fenced?.[1].trim();
  if (json === undefined) {
    const start = answer.indexOf('{');
    const end = answer.lastIndexOf('}');
    if (start !== -1 && end > start) json = answer.slice(start, end + 1);
  }
  if (json === undefined) return { reason: `LLM 返回内容无法解析为 JSON，使用默认建议（纠错类型: ${type}）` };
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    return { reason: `LLM 响应 JSON 解析失败，使用默认建议（纠错类型: ${type}）` };
  }
  const o = isMap(parsed) ? parsed : {};
  const s: TuningSuggestion = { reason: typeof o.reason === 'string' && o.reason !== '' ? o.reason : `基于纠错 ${type} 的 LLM 建议` };
  const add = texts(o.addKeywords);
  if (add) s.addKeywords = add;
  const remove = texts(o.removeKeywords);
  if (remove) s.removeKeywords = remove;
  const weights = finiteNumbers(o.adjustWeights);
  if (weights) s.adjustWeights = weights;
  const visual = finiteNumbers(o.adjustVisualRules);
  if (visual) s.adjustVisualRules = visual;
  if (isMap(o.adjustFieldTypes)) {
    const types = Object.entries(o.adjustFieldTypes).filter((e): e is [string, FieldType] => (FIELD_TYPES as readonly unknown[]).includes(e[1]));
    if (types.length > 0) s.adjustFieldTypes = Object.fromEntries(types);
  }
  return s;
}

export function callFailedSuggestion(type: string, error: unknown): TuningSuggestion {
  return { reason: `LLM 调用失败，使用默认建议（纠错类型: ${type}，错误: ${errorText(error)}）` };
}

export interface TuningModel {
  ask: AskModel;
  modelId?: string;
}

/**
 * The model's suggestion for the correction; never rejects: a failed call or an unreadable answer
 * gives a default suggestion whose reason says why. An answered request is logged as token use.
 */
export async function tuneByModel(correction: CorrectionRecord, signal: AbortSignal, model: TuningModel = sceneModel(TUNING_SCENARIO)): Promise<TuningSuggestion> {
  const facts: TuningFacts = { ...correction, type: correction.type };
  let answer: string;
  try {
    answer = await model.ask({ system: TUNING_SYSTEM, user: tuningUser(facts), temperature: 0.2, maxTokens: 600 }, signal);
  } catch (error) {
    return callFailedSuggestion(correction.type, error);
  }
  logTokenUsage({ tokens: TUNING_ESTIMATED_TOKENS, scenario: 'recognize_correct', filePath: correction.filePath, modelId: model.modelId });
  return parseSuggestion(answer, correction.type);
}

/** The patch with the suggestion merged in and its counters raised; a missing patch starts new. */
export function mergeSuggestion(patch: EvolutionPatch | null, s: TuningSuggestion, now = new Date()): EvolutionPatch {
  const base = patch ?? newPatch(now);
  const semanticReplacements = { ...base.semanticReplacements };
  for (const word of s.addKeywords ?? []) if (!Object.hasOwn(semanticReplacements, word)) semanticReplacements[word] = word;
  return {
    ...base,
    version: base.version + 1,
    totalCorrections: base.totalCorrections + 1,
    lastUpdated: now.toISOString(),
    semanticReplacements,
    detectionKindWeights: { ...base.detectionKindWeights, ...s.adjustWeights },
    visualRuleOverrides: { ...base.visualRuleOverrides, ...s.adjustVisualRules },
    fieldTypeOverrides: { ...base.fieldTypeOverrides, ...s.adjustFieldTypes },
  };
}
