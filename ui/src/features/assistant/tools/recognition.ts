// The stored recognition text of a file (OCR output kept by content hash): read it back, or tell
// whether it still fits the file's current bytes.
import { errorText, invokeCommand } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { defineTool, failResult, okResult, quoted, textArg } from './common';
import { isFailure, locateFile } from './located';
import type { AssistantTool, ToolRunContext } from './registry';

const SOURCE = 'ocr_cache';
const STALE_REASON = '文件内容已变化，OCR 缓存不可复用。';

interface Summary {
  version?: number;
  summaryText?: string;
  contentHash?: string | null;
  createdAt?: string;
}

function cacheKindOf(args: Record<string, unknown>): string {
  return textArg(args, 'recognition_context') === 'data_table' ? 'ocr-data-table-markdown' : 'ocr-raw';
}

const FOLDER = (q: string) => `path ${q} 是文件夹,没有识别缓存`;

async function cached(resourceId: string, cacheKind: string): Promise<Summary | null> {
  const s = await invokeCommand('get_file_summary', { resourceId, summaryKind: cacheKind });
  return s && typeof s.summaryText === 'string' && s.summaryText !== '' ? s : null;
}

async function fsReadRecognition(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const at = await locateFile(ctx.workspaceId, args, FOLDER);
  if (isFailure(at)) return at;
  const cacheKind = cacheKindOf(args);
  const hit = await cached(at.node.id, cacheKind);
  if (!hit) return failResult(`文件 ${quoted(at.p.text)} 尚无 ${cacheKind} 缓存；如需新结果请调用 ocr_image。`, { data: { state: 'missing', source: SOURCE, cacheKind } });
  const expected = textArg(args, 'expected_content_hash');
  if (expected !== '' && expected !== hit.contentHash) {
    return failResult(STALE_REASON, { errorCode: 'cache_invalidated', data: { state: 'stale', source: SOURCE, cacheKind, contentHash: hit.contentHash, expectedContentHash: expected, reason: STALE_REASON } });
  }
  return okResult({ path: at.r.path, text: hit.summaryText, version: hit.version, createdAt: hit.createdAt, source: SOURCE, cacheKind, contentHash: hit.contentHash, quality: null });
}

async function fsGetRecognitionStatus(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const at = await locateFile(ctx.workspaceId, args, FOLDER);
  if (isFailure(at)) return at;
  const cacheKind = cacheKindOf(args);
  let currentContentHash: string | null = null;
  let hashError: string | undefined;
  try {
    const h = await invokeCommand('compute_file_hash', { workspaceId: ctx.workspaceId, resourceId: at.node.id });
    currentContentHash = typeof h === 'string' && h !== '' ? h : null;
  } catch (error) {
    hashError = errorText(error);
  }
  const hit = await cached(at.node.id, cacheKind);
  // Without the current hash the cache cannot be shown to fit, so it does not count as valid.
  const state = !hit ? 'missing' : currentContentHash !== null && hit.contentHash === currentContentHash ? 'valid' : 'stale';
  return okResult({
    path: at.r.path,
    state,
    source: SOURCE,
    cacheKind,
    currentContentHash,
    contentHash: hit?.contentHash ?? null,
    ...(hit ? { createdAt: hit.createdAt, charCount: [...(hit.summaryText ?? '')].length } : {}),
    ...(hashError ? { hashError } : {}),
  });
}

const S = { type: 'string' } as const;

export const RECOGNITION_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'fs_read_recognition',
      '读取文件已缓存的 OCR 识别正文(按内容哈希复用);没有缓存时请调用 ocr_image。',
      { path: { ...S, description: '文件路径或资源 ID' }, recognition_context: { ...S, enum: ['data_table'] }, expected_content_hash: S },
      ['path'],
    ),
    run: fsReadRecognition,
  },
  {
    definition: defineTool(
      'fs_get_recognition_status',
      '检查文件的 OCR 识别缓存是否仍与当前文件内容一致(valid / stale / missing)。',
      { path: S, recognition_context: { ...S, enum: ['data_table'] } },
      ['path'],
    ),
    run: fsGetRecognitionStatus,
  },
];
