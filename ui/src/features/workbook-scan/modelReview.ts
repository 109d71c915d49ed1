// The optional review of the scan's fields by a model: it reads the document's text and the
// fields, and answers which to remove, which to correct and which cells were missed.

import { errorText, invokeCommand } from '../../lib/ipc';
import type { RunReply } from '../assistant/tools/office_files';
import { reviewDocumentText, reviewFieldLine, reviewSystem, reviewUser } from './modelPrompts';
import type { FieldStyle, TemplateField } from './modelRecognition';
import type { AskModel } from '../assistant/client/sceneModel';

const reviewTypes = ['text', 'number', 'date', 'choice', 'signature'] as const;
type ReviewType = (typeof reviewTypes)[number];

export interface FieldUpdate {
  id: string;
  name?: string;
  semanticPath?: string;
  fieldType?: ReviewType;
  confidence?: number;
}

export interface FieldAddition {
  addr: string;
  row: number;
  col: number;
  name: string;
  semanticPath: string;
  fieldType: ReviewType;
  required: boolean;
}

export interface ReviewResult {
  removeIds: string[];
  updates: FieldUpdate[];
  additions: FieldAddition[];
  confidence: number;
  modelId: string | null;
  tokensUsed: number;
  summary: string;
}

export interface ReviewRequest {
  filePath: string;
  scannedFields: readonly TemplateField[];
  sheetName?: string;
}

export interface ReviewDeps {
  ask: AskModel;
  modelId?: string;
  signal?: AbortSignal;
}

const defaultConfidence = 0.7;
const clamp01 = (n: number) => Math.min(1, Math.max(0, n));
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const trimmedText = (v: unknown): string | undefined => (typeof v === 'string' && v.trim() !== '' ? v.trim() : undefined);
const reviewType = (v: unknown): ReviewType | undefined => reviewTypes.find((t) => t === v);

export interface ParsedReview {
  removeIds: string[];
  updates: FieldUpdate[];
  additions: FieldAddition[];
  confidence: number;
}

function parsedUpdate(raw: unknown, reviewed: ReadonlySet<string>): FieldUpdate | null {
  if (!isObject(raw) || typeof raw.id !== 'string' || !reviewed.has(raw.id)) return null;
  const update: FieldUpdate = { id: raw.id };
  const name = trimmedText(raw.name);
  const path = trimmedText(raw.semanticPath);
  const type = reviewType(raw.fieldType);
  if (name !== undefined) update.name = name;
  if (path !== undefined) update.semanticPath = path;
  if (type !== undefined) update.fieldType = type;
  if (isNumber(raw.confidence)) update.confidence = clamp01(raw.confidence);
  return Object.keys(update).length > 1 ? update : null;
}

function parsedAddition(raw: unknown): FieldAddition | null {
  if (!isObject(raw)) return null;
  const { addr, row, col, name, semanticPath } = raw;
  if (typeof addr !== 'string' || !isNumber(row) || !isNumber(col) || typeof name !== 'string' || typeof semanticPath !== 'string') return null;
  return { addr, row, col, name, semanticPath, fieldType: reviewType(raw.fieldType) ?? 'text', required: raw.required === true };
}

/** The review's answer, kept to entries about the reviewed ids; an unreadable answer changes nothing. */
export function parseReview(answer: string, reviewedIds: ReadonlySet<string>): ParsedReview {
  const fenced = /```json\s*([\s\S]*?)```/.exec(answer);
  let parsed: unknown;
  try {
    parsed = JSON.parse(fenced ? fenced[1] : answer);
  } catch {
    parsed = null;
  }
  if (!isObject(parsed)) return { removeIds: [], updates: [], additions: [], confidence: defaultConfidence };
  const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
  return {
    removeIds: list(parsed.remove).filter((id): id is string => typeof id === 'string' && reviewedIds.has(id)),
    updates: list(parsed.update).flatMap((u) => parsedUpdate(u, reviewedIds) ?? []),
    additions: list(parsed.add).flatMap((a) => parsedAddition(a) ?? []),
    confidence: isNumber(parsed.confidence) ? clamp01(parsed.confidence) : defaultConfidence,
  };
}

export function reviewSummary(review: Pick<ParsedReview, 'removeIds' | 'updates' | 'additions'>): string {
  const parts = [
    [review.removeIds.length, (n: number) => `移除 ${n} 个误判`],
    [review.updates.length, (n: number) => `修正 ${n} 个字段`],
    [review.additions.length, (n: number) => `补充 ${n} 个漏识别`],
  ] as const;
  const said = parts.filter(([n]) => n > 0).map(([n, text]) => text(n));
  return said.length > 0 ? `AI 审查：${said.join('，')}` : 'AI 审查：未发现需要调整的字段';
}

/** The document's text through the office tool's text view; rejects with "获取文档文本失败: …". */
export async function documentText(filePath: string): Promise<string> {
  let reply: RunReply;
  try {
    reply = (await invokeCommand('ploverkit_run', { subcommand: 'view', args: [filePath, 'text'] })) ?? {};
  } catch (error) {
    throw new Error(`获取文档文本失败: ${errorText(error)}`);
  }
  if (reply.success === false || (reply.exitCode ?? 0) !== 0) {
    throw new Error(`获取文档文本失败: ${reply.stderr || reply.stdout || `exit ${reply.exitCode ?? -1}`}`);
  }
  return reply.stdout ?? '';
}

/**
 * Asks the model to review the fields of the given sheet (or all). Rejects with the document
 * text's failure or the model's; with no field to review it asks nothing.
 */
export async function reviewFields(request: ReviewRequest, deps: ReviewDeps): Promise<ReviewResult> {
  const reviewed = request.scannedFields.filter((f) => request.sheetName === undefined || f.sheet === request.sheetName);
  if (reviewed.length === 0) {
    return { removeIds: [], updates: [], additions: [], confidence: 0, modelId: null, tokensUsed: 0, summary: '无字段可审查' };
  }
  const text = reviewDocumentText(await documentText(request.filePath));
  const answer = await deps.ask(
    { system: reviewSystem, user: reviewUser(request.sheetName, text, reviewed.map((f, i) => reviewFieldLine(f, i + 1))), temperature: 0.1, maxTokens: 2000 },
    deps.signal ?? new AbortController().signal,
  );
  const parsed = parseReview(answer, new Set(reviewed.map((f) => f.id)));
  return { ...parsed, modelId: deps.modelId ?? null, tokensUsed: 80 * reviewed.length + 400, summary: reviewSummary(parsed) };
}

const plainFieldStyle: FieldStyle = { bold: false, italic: false, fill: null, border: false };

function addedField(a: FieldAddition, position: number, stamp: string, idTime: string): TemplateField {
  return {
    id: `fld_llm_${idTime}_${position}`,
    sheet: '',
    range: a.addr,
    master: a.addr,
    label_range: '',
    label: a.name,
    semanticPath: a.semanticPath,
    itemKey: a.name,
    rowContext: [],
    columnContext: [],
    semantic_type: a.fieldType,
    unit: null,
    format_hint: null,
    description: null,
    examples: [],
    alias: [],
    detectionKind: 'llm_reviewed',
    source: 'llm_reviewed',
    source_type: 'llm',
    direction: 'horizontal',
    fillMode: a.required ? 'required' : 'optional',
    required: a.required,
    default: null,
    placeholder: null,
    candidates: null,
    confidence: 0.75,
    groupId: '',
    notes: [`llm_added:${stamp}`],
    is_merged: false,
    style: plainFieldStyle,
  };
}

/** The fields after the review: removals dropped, updates applied and noted, additions appended. */
export function mergeReview(fields: readonly TemplateField[], review: Pick<ReviewResult, 'removeIds' | 'updates' | 'additions' | 'modelId'>, now: Date = new Date()): TemplateField[] {
  const removed = new Set(review.removeIds);
  const updates = new Map(review.updates.map((u) => [u.id, u]));
  const stamp = `${review.modelId ?? 'unknown'}@${now.toISOString()}`;
  const kept = fields
    .filter((f) => !removed.has(f.id))
    .map((f) => {
      const u = updates.get(f.id);
      if (!u) return f;
      return {
        ...f,
        label: u.name ?? f.label,
        semanticPath: u.semanticPath ?? f.semanticPath,
        semantic_type: u.fieldType ?? f.semantic_type,
        confidence: u.confidence ?? f.confidence,
        notes: [...f.notes, `llm_reviewed:${stamp}`],
      };
    });
  const idTime = now.getTime().toString(36);
  return [...kept, ...review.additions.map((a, i) => addedField(a, i, stamp, idTime))];
}

export interface ReviewOutcome {
  fields: TemplateField[];
  /** What the editor shows: the review's summary, or why the scan's fields were kept. */
  message: string;
  review: ReviewResult | null;
}

/** Reviews and merges; a failed review keeps the fields as they were. Never rejects. */
export async function reviewAndMerge(request: ReviewRequest, deps: ReviewDeps & { now?: () => Date }): Promise<ReviewOutcome> {
  try {
    const review = await reviewFields(request, deps);
    return { fields: mergeReview(request.scannedFields, review, (deps.now ?? (() => new Date()))()), message: review.summary, review };
  } catch (error) {
    return { fields: [...request.scannedFields], message: `AI 审查失败（已降级为纯算法结果）: ${errorText(error)}`, review: null };
  }
}
