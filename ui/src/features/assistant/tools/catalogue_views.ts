// The catalogue's read tools: search, folder overview, statistics, filters, metadata, similar
// resources and the barcode scan. None of them changes anything.
import { invokeCommand, type ArgsOf } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { defineTool, failResult, intArg, okResult, quoted, textArg, textListArg } from './common';
import { isFailure, locate, locateFile, locateNode } from './located';
import type { AssistantTool, ToolRunContext } from './registry';

async function fsSearch(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const query = textArg(args, 'query');
  if (query === '') return failResult('query 必填且非空');
  const target = textArg(args, 'target') === 'content' ? 'content' : 'name';
  const limit = intArg(args, 'limit', 30, 1, 200);
  const page = await invokeCommand('search_resource_nodes', { workspaceId: ctx.workspaceId, query, cursor: null, limit, foldersOnly: null });
  const items = page?.items ?? [];
  const hits = items.map(({ node, summary }) => ({
    path: node.relPath || node.name,
    kind: node.type === 'folder' ? 'folder' : 'file',
    ...(node.rawSizeBytes !== undefined ? { size: node.rawSizeBytes } : {}),
    ...(node.updatedAt ? { mtime: node.updatedAt } : {}),
    ...(node.description ? { description: node.description } : {}),
    ...(summary ? { summary } : {}),
  }));
  return okResult({ query, target, count: hits.length, total: page?.total ?? hits.length, hits });
}

async function fsOverview(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const at = await locate(ctx.workspaceId, args, 'path', false);
  if (isFailure(at)) return at;
  const limit = intArg(args, 'limit', 200, 1, 500);
  // The core reads the path by names; an id is given as the path it names.
  const folderPath = at.r.node ? at.r.path : at.p.segments.join('/');
  const view = await invokeCommand('query_folder_overview', { workspaceId: ctx.workspaceId, folderPath, limit });
  const children = view?.children ?? [];
  if (!at.r.isRoot && !view?.selfNode && children.length === 0) {
    return failResult(`路径不存在: ${quoted(at.p.text)}。请检查拼写或先 fs_list 看根目录。`);
  }
  return okResult({ selfNode: view?.selfNode ?? null, children, childrenTotal: view?.childrenTotal ?? children.length, truncated: view?.truncated ?? false });
}

const GROUP_BY = ['kind', 'lifecycle', 'month', 'extension'];
const FILTER_KINDS = ['file', 'folder'];
const LIFECYCLES = ['draft', 'record', 'archive', 'ephemeral'];

async function fsStats(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const groupBy = textArg(args, 'group_by');
  if (!GROUP_BY.includes(groupBy)) return failResult(`group_by 非法:${quoted(groupBy)}。可选值:kind / lifecycle / month / extension`);
  const given = (typeof args.filter === 'object' && args.filter !== null ? args.filter : {}) as Record<string, unknown>;
  const filter: Record<string, string> = {};
  const kind = textArg(given, 'kind');
  if (FILTER_KINDS.includes(kind)) filter.kind = kind;
  const lifecycle = textArg(given, 'lifecycle');
  if (LIFECYCLES.includes(lifecycle)) filter.lifecycle = lifecycle;
  for (const [from, to] of [
    ['extension', 'extension'],
    ['path_prefix', 'pathPrefix'],
    ['since', 'since'],
    ['until', 'until'],
  ] as const) {
    const v = textArg(given, from);
    if (v !== '') filter[to] = v;
  }
  const stats = await invokeCommand('aggregate_resource_stats', { workspaceId: ctx.workspaceId, groupBy, filter });
  return okResult({ groupBy, total: stats.total, totalSize: stats.totalSize, groups: stats.groups });
}

const FILTER_TEMPLATES = ['by_type', 'by_date', 'by_party', 'by_subject', 'composite', 'full_text', 'similar', 'by_recent'];

function numberArg(args: Record<string, unknown>, key: string): number | undefined {
  const v = args[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

async function fsFilter(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const template = textArg(args, 'template');
  if (template === '') return failResult('template 必填');
  if (!FILTER_TEMPLATES.includes(template)) return failResult(`template 非法:${quoted(template)}。可选值:${FILTER_TEMPLATES.join(' / ')}`);
  const request: Record<string, unknown> = { workspaceId: ctx.workspaceId, template, limit: intArg(args, 'limit', 50, 1, 500) };
  type Request = ArgsOf<'filter_resources_command'>['request'];
  for (const [from, to] of [
    ['query', 'query'],
    ['doc_type', 'docType'],
    ['date_from', 'dateFrom'],
    ['date_to', 'dateTo'],
    ['cursor', 'cursor'],
  ] as const) {
    const v = textArg(args, from);
    if (v !== '') request[to] = v;
  }
  const parties = textListArg(args, 'parties');
  if (parties && parties.length > 0) request.parties = parties;
  for (const [from, to] of [
    ['amount_min', 'amountMin'],
    ['amount_max', 'amountMax'],
    ['recent_days', 'recentDays'],
  ] as const) {
    const v = numberArg(args, from);
    if (v !== undefined) request[to] = v;
  }
  const page = await invokeCommand('filter_resources_command', { request: request as unknown as Request });
  return okResult({ items: page.items, total: page.total, nextCursor: page.nextCursor });
}

const METADATA_KINDS = ['full', 'subjects', 'key_phrases', 'ocr', 'entities', 'entities.party', 'entities.amount', 'entities.date'];

async function fsMetadata(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const at = await locateNode(ctx.workspaceId, args);
  if (isFailure(at)) return at;
  const kinds = textListArg(args, 'include_metadata_kinds')?.filter((k) => METADATA_KINDS.includes(k));
  const rec = await invokeCommand('get_resource_metadata', {
    workspaceId: ctx.workspaceId,
    resourceId: at.node.id,
    includeMetadataKinds: kinds && kinds.length > 0 ? kinds : null,
  });
  if (!rec) return failResult(`path ${quoted(at.p.text)} 不存在`);
  const { resourceId: _id, metadata, ...rest } = rec;
  const rows = metadata ?? [];
  const present = Object.fromEntries(Object.entries(rest).filter(([, v]) => v !== null && v !== undefined && v !== ''));
  return okResult({ path: at.r.path, ...present, kind: rec.kind ?? at.node.type, name: rec.name ?? at.node.name, metadata: rows, metadataCount: rows.length });
}

// The party names of an "entities.party" row: a list of names, or of objects naming one.
export function partiesOf(contentJson: string | undefined): string[] {
  if (!contentJson) return [];
  let value: unknown;
  try {
    value = JSON.parse(contentJson);
  } catch {
    return [];
  }
  const list = Array.isArray(value) ? value : typeof value === 'object' && value !== null ? ((value as Record<string, unknown>).parties ?? (value as Record<string, unknown>).items ?? [value]) : [];
  if (!Array.isArray(list)) return [];
  const names: string[] = [];
  for (const item of list) {
    const name = typeof item === 'string' ? item : typeof item === 'object' && item !== null ? ((item as Record<string, unknown>).name ?? (item as Record<string, unknown>).value ?? (item as Record<string, unknown>).text) : undefined;
    if (typeof name === 'string' && name.trim() !== '') names.push(name.trim());
  }
  return names;
}

async function fsFindSimilar(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  let docType: string | undefined;
  let parties: string[] = [];
  const resourceId = textArg(args, 'resource_id');
  if (resourceId !== '') {
    const rec = await invokeCommand('get_resource_metadata', { workspaceId: ctx.workspaceId, resourceId, includeMetadataKinds: ['entities.party'] });
    if (!rec) return failResult(`resource_id ${quoted(resourceId)} 不存在`);
    docType = typeof rec.docType === 'string' && rec.docType !== '' ? rec.docType : undefined;
    parties = (rec.metadata ?? []).filter((m) => m.metadataKind === 'entities.party').flatMap((m) => partiesOf(m.contentJson));
  }
  const givenType = textArg(args, 'doc_type');
  if (givenType !== '') docType = givenType;
  const givenParties = textListArg(args, 'parties');
  if (givenParties && givenParties.length > 0) parties = givenParties;
  const request: Record<string, unknown> = { workspaceId: ctx.workspaceId, docType: docType ?? null, parties, limit: intArg(args, 'limit', 50, 1, 500) };
  const amountMin = numberArg(args, 'amount_min');
  const amountMax = numberArg(args, 'amount_max');
  if (amountMin !== undefined) request.amountMin = amountMin;
  if (amountMax !== undefined) request.amountMax = amountMax;
  const result = await invokeCommand('find_similar_resources', { request: request as unknown as ArgsOf<'find_similar_resources'>['request'] });
  const hits = (result?.hits ?? []).map((h) => ({
    path: h.relPath || h.name,
    name: h.name,
    resourceId: h.resourceId,
    importance: h.importance,
    metadataKind: h.metadataKind,
    domain: h.domain,
    contentJson: h.contentJson,
  }));
  return okResult({ total: result?.total ?? hits.length, count: hits.length, hits });
}

async function fsQrScan(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const at = await locateFile(ctx.workspaceId, args, (q) => `path ${q} 是文件夹,无法扫描二维码。请传入图片或 PDF 文件。`);
  if (isFailure(at)) return at;
  const scan = await invokeCommand('plugin_scan_qrcode_by_resource', { workspaceId: ctx.workspaceId, resourceId: at.node.id });
  if (!scan.ok) return failResult(scan.error ?? '二维码扫描失败');
  return okResult({ path: at.r.path, ...scan });
}

const S = { type: 'string' } as const;
const I = { type: 'integer' } as const;
const NUM = { type: 'number' } as const;

export const CATALOGUE_VIEW_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'fs_search',
      '在当前空间搜索文件和文件夹:FTS5 索引覆盖名称、用户说明和 AI 摘要;少于 3 个字符的查询会退回较慢的 LIKE 搜索。',
      { query: S, target: { ...S, enum: ['name', 'content'], description: '默认 name' }, limit: { ...I, description: '默认 30,1-200' } },
      ['query'],
    ),
    run: fsSearch,
  },
  {
    definition: defineTool('fs_overview', '文件夹一览:自身信息与子项(文件夹在前),用于快速了解某个文件夹里有什么。', { path: S, limit: { ...I, description: '1-500,默认 200' } }),
    run: fsOverview,
  },
  {
    definition: defineTool(
      'fs_stats',
      '按类型、生命周期、月份或扩展名统计资源数量和总大小。',
      {
        group_by: { ...S, enum: GROUP_BY },
        filter: { type: 'object', properties: { kind: S, lifecycle: S, extension: S, path_prefix: S, since: S, until: S } },
      },
      ['group_by'],
    ),
    run: fsStats,
  },
  {
    definition: defineTool(
      'fs_filter',
      '按模板筛选资源:by_type、by_date、by_party、by_subject、composite、full_text、similar、by_recent;日期格式 YYYY-MM-DD。',
      {
        template: { ...S, enum: FILTER_TEMPLATES },
        query: S,
        doc_type: S,
        date_from: S,
        date_to: S,
        parties: { type: 'array', items: S },
        amount_min: NUM,
        amount_max: NUM,
        recent_days: I,
        cursor: S,
        limit: { ...I, description: '默认 50,最多 500' },
      },
      ['template'],
    ),
    run: fsFilter,
  },
  {
    definition: defineTool(
      'fs_metadata',
      '读取资源的目录字段(类型、分类、日期、语言、说明、AI 状态)和八种元数据(full、subjects、key_phrases、ocr、entities、entities.party、entities.amount、entities.date)。',
      { path: S, include_metadata_kinds: { type: 'array', items: { ...S, enum: METADATA_KINDS } } },
      ['path'],
    ),
    run: fsMetadata,
  },
  {
    definition: defineTool(
      'fs_find_similar',
      '查找相似资源:给 resource_id 时以它的文档类型和当事方为条件,显式参数优先。',
      { resource_id: S, doc_type: S, parties: { type: 'array', items: S }, amount_min: NUM, amount_max: NUM, limit: { ...I, description: '1-500,默认 50' } },
    ),
    run: fsFindSimilar,
  },
  {
    definition: defineTool('fs_qr_scan', '扫描图片或 PDF 中的二维码和条码,返回内容与格式。', { path: S }, ['path']),
    run: fsQrScan,
  },
];
