// The assistant's tools that correct a file's recognised fill positions and extract a template's
// fields from documents. Paths name workspace files; the office tool gets their stored files.

import { errorText, invokeCommand } from '../../lib/ipc';
import { readJson } from '../../lib/storage';
import { boolArg, defineTool, failResult, okResult, textArg } from '../assistant/tools/common';
import type { AssistantTool, ToolRunContext } from '../assistant/tools/registry';
import type { ToolResult } from '../assistant/loop/types';
import { correctionId, recordCorrection } from './corrections';
import { extractByTemplate, schemaFields, type ExtractDeps, type ExtractionResult, type SchemaField } from './extract';
import { loadPatch, storePatch } from './patch';
import { applySupplement, supplementByModel, type SupplementDeps } from './supplement';
import { storedFile, type StoredFile } from './storedFile';
import { mergeSuggestion, tuneByModel, type TuningModel } from './tuning';
import { FIELD_TYPES, type Coords, type CorrectionRecord } from './types';

export const BUDGET_CONFIG_KEY = 'token_budget_config';
const EXTENSIONS = ['xlsx', 'xls', 'csv', 'docx', 'doc'];

export interface FormToolDeps {
  tuningModel?: () => TuningModel;
  extract?: ExtractDeps;
  supplement?: SupplementDeps;
  now?: () => Date;
}

const round3 = (n: number) => Math.round(n * 1000) / 1000;

const optionalText = (args: Record<string, unknown>, key: string) => textArg(args, key) || undefined;

function numberOf(v: unknown): number | undefined {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
  return undefined;
}

function coordsArg(args: Record<string, unknown>): Coords {
  const c = args.coords;
  if (typeof c !== 'object' || c === null || Array.isArray(c)) return {};
  const o = c as Record<string, unknown>;
  const coords: Coords = {};
  const tableIndex = numberOf(o.table_index);
  const row = numberOf(o.row);
  const col = numberOf(o.col);
  if (tableIndex !== undefined) coords.tableIndex = tableIndex;
  if (row !== undefined) coords.row = row;
  if (col !== undefined) coords.col = col;
  if (typeof o.addr === 'string' && o.addr.trim() !== '') coords.addr = o.addr.trim();
  return coords;
}

/**
 * Records the correction for the path's stored file, asks for tuning and merges it into the patch.
 * Answers every failure ("纠错失败: " and its text); a failing model only changes the suggestion.
 */
export async function recognizeCorrect(args: Record<string, unknown>, ctx: ToolRunContext, deps: FormToolDeps = {}): Promise<ToolResult> {
  const rawPath = textArg(args, 'file_path');
  if (rawPath === '') return failResult('缺少 file_path 参数');
  const type = textArg(args, 'correction_type');
  if (type === '') return failResult('缺少 correction_type 参数');
  try {
    const { file } = await storedFile(ctx.workspaceId, rawPath);
    const now = deps.now?.() ?? new Date();
    const correction: CorrectionRecord = {
      id: correctionId(now.getTime()),
      type,
      filePath: file,
      coords: coordsArg(args),
      timestamp: now.toISOString(),
      originalKey: optionalText(args, 'original_key'),
      newKey: optionalText(args, 'new_key'),
      newFieldType: optionalText(args, 'new_field_type'),
      reason: optionalText(args, 'reason'),
    };
    recordCorrection(correction);
    const suggestion = await tuneByModel(correction, ctx.signal, deps.tuningModel?.());
    const patch = mergeSuggestion(loadPatch(), suggestion, deps.now?.() ?? new Date());
    storePatch(patch);
    return okResult({
      correction_applied: true,
      correction_id: correction.id,
      correction_type: type,
      tuner_suggestion: suggestion,
      evolution_patch_version: patch.version,
      evolution_patch_total_corrections: patch.totalCorrections,
      message: `纠错已生效，下次识别同文档将自动修正。LLM 调参建议: ${suggestion.reason}`,
    });
  } catch (error) {
    return failResult(`纠错失败: ${errorText(error)}`);
  }
}

/** Cloud models may be asked in a batch only when the call and the stored budget setting both allow it. */
export function cloudAllowed(args: Record<string, unknown>): boolean {
  if (!boolArg(args, 'allow_cloud_api', false)) return false;
  const config = readJson<unknown>(BUDGET_CONFIG_KEY, null);
  return typeof config === 'object' && config !== null && (config as { batchExtractCloudApi?: unknown }).batchExtractCloudApi === true;
}

interface TemplateRecord {
  id: string;
  name: string;
  schemaJson: string;
}

// The workspace's template of that name, else the first whose name holds it or is held in it.
async function findTemplate(workspaceId: string, name: string): Promise<TemplateRecord | undefined> {
  const exact = await invokeCommand('etl_get_template_by_name', { workspaceId, name });
  if (exact) return exact;
  const all = (await invokeCommand('etl_list_templates', { workspaceId })) ?? [];
  return all.find((t) => t.name.includes(name) || name.includes(t.name));
}

function resultEntry(filePath: string, r: ExtractionResult) {
  return {
    file_path: filePath,
    fields: Object.fromEntries(r.fields.map((f) => [f.fieldName, { value: f.value, confidence: round3(f.confidence), level: f.confidenceLevel, source: f.source }])),
  };
}

async function storeResult(resourceId: string, templateId: string, r: ExtractionResult): Promise<void> {
  try {
    await invokeCommand('etl_put_extraction', {
      params: {
        resourceId,
        templateId,
        fieldsJson: JSON.stringify(Object.fromEntries(r.fields.map((f) => [f.fieldName, f.value]))),
        source: 'extracted',
        confidence: r.overallConfidence,
        modelId: r.fields.find((f) => f.modelId !== undefined)?.modelId ?? null,
      },
    });
  } catch (error) {
    console.warn(`[batchExtract] 写 ext_generic 失败: ${errorText(error)}`);
  }
}

interface BatchOptions {
  paths: string[];
  schema: readonly SchemaField[];
  template: TemplateRecord;
  supplement: boolean;
  cloud: boolean;
}

async function extractBatch(o: BatchOptions, ctx: ToolRunContext, deps: FormToolDeps) {
  const estimatedTokens = o.supplement ? o.paths.length * (Math.ceil(0.3 * o.schema.length) * 50 + 200) : 0;
  const results: ReturnType<typeof resultEntry>[] = [];
  const totals = { algorithmic: 0, llm: 0, missing: 0, confidence: 0 };
  let failed = 0;
  for (const path of o.paths) {
    let stored: StoredFile;
    let result: ExtractionResult;
    try {
      stored = await storedFile(ctx.workspaceId, path);
      result = await extractByTemplate(stored.file, o.schema, deps.extract);
    } catch (error) {
      console.warn(`[batchExtract] ${path}: ${errorText(error)}`);
      failed += 1;
      continue;
    }
    const missing = result.fields.filter((f) => f.source === 'missing').map((f) => f.fieldName);
    if (o.supplement && o.cloud && missing.length > 0) {
      const known = result.fields.filter((f) => f.source === 'algorithmic' && f.value).map((f) => [f.fieldName, f.value as string] as const);
      try {
        result = applySupplement(result, await supplementByModel({ filePath: stored.file, missing, schema: o.schema, known }, ctx.signal, deps.supplement));
      } catch (error) {
        console.warn(`[batchExtract] LLM 补充失败: ${errorText(error)}`);
      }
    }
    await storeResult(stored.resourceId, o.template.id, result);
    results.push(resultEntry(path, result));
    totals.algorithmic += result.algorithmicHits;
    totals.llm += result.llmHits;
    totals.missing += result.missingCount;
    totals.confidence += result.overallConfidence;
  }
  return {
    template_name: o.template.name,
    template_id: o.template.id,
    file_count: o.paths.length,
    results,
    summary: {
      total_files: o.paths.length,
      succeeded: results.length,
      failed,
      estimated_tokens: estimatedTokens,
      total_algorithmic_hits: totals.algorithmic,
      total_llm_hits: totals.llm,
      total_missing: totals.missing,
      avg_confidence: results.length === 0 ? 0 : round3(totals.confidence / results.length),
    },
  };
}

/**
 * Extracts the template's fields from the files: one file alone is answered, a batch (or a file
 * with the supplement) is stored file by file. Answers every failure, none thrown.
 */
export async function extractFields(args: Record<string, unknown>, ctx: ToolRunContext, deps: FormToolDeps = {}): Promise<ToolResult> {
  const list = args.file_paths;
  const paths = Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string' && p.trim() !== '').map((p) => p.trim()) : [];
  if (paths.length === 0) return failResult('缺少 file_paths 参数或参数为空数组');
  const name = textArg(args, 'template_name');
  if (name === '') return failResult('缺少 template_name 参数');
  try {
    const cloud = cloudAllowed(args);
    const template = await findTemplate(ctx.workspaceId, name);
    if (!template) return failResult(`未找到模板「${name}」，请先在模板库中创建`);
    const schema = schemaFields(template.schemaJson);
    if (schema.length === 0) return failResult(`模板「${name}」没有字段定义`);
    const supplement = boolArg(args, 'enable_llm_supplement', false);
    if (paths.length > 1 || supplement) return okResult(await extractBatch({ paths, schema, template, supplement, cloud }, ctx, deps));
    const { file } = await storedFile(ctx.workspaceId, paths[0]);
    const r = await extractByTemplate(file, schema, deps.extract);
    return okResult({
      template_name: template.name,
      template_id: template.id,
      file_count: 1,
      results: [resultEntry(paths[0], r)],
      summary: {
        total_fields: r.fields.length,
        algorithmic_hits: r.algorithmicHits,
        llm_hits: r.llmHits,
        missing: r.missingCount,
        overall_confidence: round3(r.overallConfidence),
        tokens_used: 0,
      },
    });
  } catch (error) {
    return failResult(`抽取失败: ${errorText(error)}`);
  }
}

const COORDS_SCHEMA = {
  type: 'object',
  properties: { table_index: { type: 'number' }, row: { type: 'number' }, col: { type: 'number' }, addr: { type: 'string' } },
} as const;

export function formTemplateTools(deps: FormToolDeps = {}): AssistantTool[] {
  return [
    {
      definition: {
        ...defineTool(
          'fs_office_recognize_correct',
          '纠正某文件的待填位置识别结果：保存纠错（下次识别该文件时自动应用），并请文本对话模型给出调参建议、合并进识别引擎的自调参补丁。',
          {
            file_path: { type: 'string', description: '被纠错的文档的工作空间路径' },
            correction_type: { type: 'string', enum: ['update_key', 'remove_mapping', 'add_mapping', 'change_type'], description: '纠错类型' },
            original_key: { type: 'string', description: '原字段名' },
            new_key: { type: 'string', description: '新字段名' },
            new_field_type: { type: 'string', enum: [...FIELD_TYPES], description: '新字段类型' },
            coords: { ...COORDS_SCHEMA, description: '位置坐标 {table_index, row, col, addr}' },
            reason: { type: 'string', description: '纠错原因' },
          },
          ['file_path', 'correction_type'],
        ),
        supportedExtensions: EXTENSIONS,
      },
      run: (args, ctx) => recognizeCorrect(args, ctx, deps),
    },
    {
      definition: {
        ...defineTool(
          'fs_office_extract',
          '按已保存的抽取模板从文档中抽取字段值（可选由模型补充未定位的字段），多个文件时逐个保存抽取结果。',
          {
            file_paths: { type: 'array', items: { type: 'string' }, description: '文档的工作空间路径列表' },
            template_name: { type: 'string', description: '抽取模板名称' },
            enable_llm_supplement: { type: 'boolean', description: '由模型补充算法未定位的字段（默认 false）' },
            allow_cloud_api: { type: 'boolean', description: '允许调用云端模型（默认 false）' },
            force: { type: 'boolean', description: '重新抽取（每次调用都会重新抽取）' },
          },
          ['file_paths', 'template_name'],
        ),
        supportedExtensions: EXTENSIONS,
      },
      run: (args, ctx) => extractFields(args, ctx, deps),
    },
  ];
}

export const FORM_TEMPLATE_TOOLS = formTemplateTools();
