// Asking a model for the template fields the recognition could not place, from the document's
// text, with the values already found as reference.

import { invokeCommand } from '../../lib/ipc';
import { getModelForScenario, type ResolvedModel } from '../ai-settings/settings';
import { sceneModel, type AskModel } from '../assistant/client/sceneModel';
import { confidenceLevel, withTotals, type ExtractionResult, type SchemaField } from './extract';
import { knownValueLines, SUPPLEMENT_SYSTEM, supplementFieldLine, supplementUser, TRUNCATED_MARK } from './prompts';
import { logTokenUsage } from './usage';

export const NO_SUPPLEMENT_MODEL = 'no-config: 请先在 AI 设置里给「文档摘要」或「文本对话」场景绑定模型';
export const TEXT_LIMIT = 3000;
const DEFAULT_CONFIDENCE = 0.7;

export interface SupplementRequest {
  filePath: string;
  missing: string[];
  schema: readonly SchemaField[];
  known: ReadonlyArray<readonly [string, string]>;
}

export interface Supplement {
  fields: Record<string, string>;
  confidence: number;
  modelId: string;
  estimatedTokens: number;
}

export interface SupplementDeps {
  resolve?: (scenario: string) => ResolvedModel | undefined;
  /** The model's chat for a resolved model; the gateway's by default. */
  ask?: (model: ResolvedModel) => AskModel;
  documentText?: (filePath: string) => Promise<string>;
}

interface RunReply {
  success?: boolean;
  exitCode?: number;
  stdout?: string;
  stderr?: string;
}

/** The document's text through the office tool's text view; rejects with "获取文档文本失败: " and the tool's words. */
export async function officeDocumentText(filePath: string): Promise<string> {
  const r: RunReply = (await invokeCommand('ploverkit_run', { subcommand: 'view', args: [filePath, 'text'] })) ?? {};
  if (r.success === false || (r.exitCode ?? 0) !== 0) throw new Error(`获取文档文本失败: ${r.stderr || r.stdout || ''}`);
  return r.stdout ?? '';
}

/** The text cut to the limit in characters, marked when cut. */
export function cutDocumentText(text: string, limit = TEXT_LIMIT): string {
  const chars = [...text];
  return chars.length > limit ? `${chars.slice(0, limit).join('')}\n${TRUNCATED_MARK}` : text;
}

const escapeRegExp = (t: string) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The values the answer gives for the fields, and its confidence (0.7 unless it gives a number). */
export function parseSupplementAnswer(answer: string, names: readonly string[]): { fields: Record<string, string>; confidence: number } {
  const fenced = /```json\s*([\s\S]*?)```/i.exec(answer);
  const fields: Record<string, string> = {};
  let parsed: unknown;
  try {
    parsed = JSON.parse((fenced?.[1] ?? answer).trim());
  } catch {
    for (const name of names) {
      const m = new RegExp(`"${escapeRegExp(name)}"\\s*:\\s*"([^"]*)"`, 'i').exec(answer);
      if (m && m[1] !== '') fields[name] = m[1];
    }
    return { fields, confidence: DEFAULT_CONFIDENCE };
  }
  const o = typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  for (const name of names) {
    const v = Object.hasOwn(o, name) ? o[name] : undefined;
    if (typeof v === 'string' && v.trim() !== '') fields[name] = v.trim();
    else if (typeof v === 'number' && Number.isFinite(v)) fields[name] = String(v);
  }
  const c = o.confidence;
  return { fields, confidence: typeof c === 'number' && Number.isFinite(c) ? Math.min(1, Math.max(0, c)) : DEFAULT_CONFIDENCE };
}

const defaultAsk = (model: ResolvedModel): AskModel => sceneModel(model.scenario, { resolve: () => model }).ask;

/** The model's values for the missing fields; rejects when no model serves, the text cannot be read or the call fails. */
export async function supplementByModel(req: SupplementRequest, signal: AbortSignal, deps: SupplementDeps = {}): Promise<Supplement> {
  const resolve = deps.resolve ?? getModelForScenario;
  const model = resolve('summary') ?? resolve('chat');
  if (!model) throw new Error(NO_SUPPLEMENT_MODEL);
  const estimatedTokens = req.missing.length * 50 + 200;
  const text = cutDocumentText(await (deps.documentText ?? officeDocumentText)(req.filePath));
  const fieldLines = req.missing
    .map((name) => {
      const f = req.schema.find((s) => s.name === name);
      return supplementFieldLine(name, f && { type: f.type, format: f.format });
    })
    .join('\n');
  const answer = await (deps.ask ?? defaultAsk)(model)({ system: SUPPLEMENT_SYSTEM, user: supplementUser(fieldLines, knownValueLines(req.known), text), temperature: 0.1 }, signal);
  logTokenUsage({ tokens: estimatedTokens, scenario: 'llm-supplement', filePath: req.filePath, modelId: model.model.id });
  return { ...parseSupplementAnswer(answer, req.missing), modelId: model.model.id, estimatedTokens };
}

/** The result with the model's values put into its missing fields and the totals counted again. */
export function applySupplement(result: ExtractionResult, s: Supplement): ExtractionResult {
  const fields = result.fields.map((f) =>
    f.source === 'missing' && Object.hasOwn(s.fields, f.fieldName)
      ? { ...f, value: s.fields[f.fieldName], confidence: s.confidence, confidenceLevel: confidenceLevel(s.confidence), source: 'llm' as const, modelId: s.modelId }
      : f,
  );
  return withTotals(result.filePath, fields);
}
