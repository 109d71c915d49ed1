// The assistant's tools over fill-position recognition.

import { errorText } from '../../lib/ipc';
import { defineTool, failResult, okResult } from '../assistant/tools/common';
import type { AssistantTool, ToolRunContext } from '../assistant/tools/registry';
import type { ToolDefinition, ToolResult } from '../assistant/loop/types';
import { loadPatch } from './patch';
import { recognizeFillPositions } from './recognize';
import { storedFile } from './storedFile';
import { FIELD_TYPES, type FieldType, type FillPosition } from './types';

const TEMPLATE_EXTENSIONS = ['xlsx', 'xls', 'csv', 'docx', 'doc'];

const round3 = (n: number) => Math.round(n * 1000) / 1000;

/** The file path argument as given, or undefined when missing or blank. */
export function pathArg(args: Record<string, unknown>, key = 'file_path'): string | undefined {
  const v = args[key];
  return typeof v === 'string' && v.trim() !== '' ? v : undefined;
}

export function positionOut(p: FillPosition) {
  return {
    key: p.key,
    semantic_path: p.semanticPath,
    addr: p.addr,
    row: p.row,
    col: p.col,
    confidence: round3(p.confidence),
    confidence_level: p.confidenceLevel,
    field_type: p.fieldType,
    expected_format: p.expectedFormat,
    required: p.required,
    is_fillable: p.isFillable,
    source: p.source,
    table_type: p.tableType,
  };
}

export function summaryOf(positions: readonly FillPosition[]) {
  const count = (pick: (p: FillPosition) => boolean) => positions.filter(pick).length;
  const fieldTypes = Object.fromEntries(FIELD_TYPES.map((t) => [t, count((p) => p.fieldType === t)])) as Record<FieldType, number>;
  return {
    high_confidence: count((p) => p.confidenceLevel === 'high'),
    medium_confidence: count((p) => p.confidenceLevel === 'medium'),
    low_confidence: count((p) => p.confidenceLevel === 'low'),
    required_fields: count((p) => p.required),
    field_types: fieldTypes,
  };
}

/**
 * Recognises the file's fill positions with the stored patch; every failure is answered, none
 * thrown. With the run's context the path names a workspace file and its stored file is read.
 */
export async function fsOfficeRecognize(args: Record<string, unknown>, ctx?: ToolRunContext): Promise<ToolResult> {
  const filePath = pathArg(args);
  if (filePath === undefined) return failResult('缺少 file_path 参数');
  try {
    const file = ctx ? (await storedFile(ctx.workspaceId, filePath.trim())).file : filePath;
    const positions = await recognizeFillPositions(file, { patch: loadPatch() ?? undefined });
    return okResult({ file_path: filePath, total_positions: positions.length, positions: positions.map(positionOut), summary: summaryOf(positions) });
  } catch (error) {
    return failResult(`识别失败: ${errorText(error)}`);
  }
}

const withExtensions = (d: ToolDefinition) => ({ ...d, supportedExtensions: TEMPLATE_EXTENSIONS });

export const FILL_POSITION_TOOLS: AssistantTool[] = [
  {
    definition: withExtensions(
      defineTool(
        'fs_office_recognize',
        '识别 Word(.docx)或 Excel(.xlsx)模板中的待填位置(空单元格、下划线、空括号、内容控件),按已存的自调优补丁修正，返回各位置的字段名、坐标、置信度、字段类型与汇总。',
        {
          file_path: { type: 'string', description: '模板文件路径(.docx 或 .xlsx)' },
          enable_grayzone_llm: { type: 'boolean', description: '保留参数，目前不改变结果' },
        },
        ['file_path'],
      ),
    ),
    run: (args, ctx) => fsOfficeRecognize(args, ctx),
  },
];
