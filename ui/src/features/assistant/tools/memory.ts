// The memory tools: the metadata layer's operation log, deleting recorded metadata and exporting
// it. They name their workspace explicitly, since a recall may be about another one.
import { invokeCommand, isDesktopRuntime } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { defineTool, failResult, okResult, quoted, textArg } from './common';
import type { AssistantTool } from './registry';

const OPERATION_KINDS = ['put_metadata', 'filter', 'find_similar', 'hygiene_delete', 'all'];
export const METADATA_KINDS = ['full', 'subjects', 'key_phrases', 'ocr', 'entities', 'entities.party', 'entities.amount', 'entities.date'];
const DOMAINS = ['user', 'ai-organize', 'ai-summary'];

export async function memoryRecall(args: Record<string, unknown>): Promise<ToolResult> {
  if (!isDesktopRuntime()) return failResult('memory_recall 仅桌面客户端可用 — 走 SQLite meta_operations 表,Web 端未实装。');
  const workspaceId = textArg(args, 'workspace_id');
  if (workspaceId === '') return failResult('workspace_id 必填(注意:与一般 LLM 工具不同,memory_recall 需要 LLM 显式传 workspace_id,因为 ctx.workspaceId 可能不适用跨空间场景)');
  const given = textArg(args, 'operation_kind');
  const operationKind = OPERATION_KINDS.includes(given) ? given : 'all';
  const raw = typeof args.limit === 'number' && Number.isFinite(args.limit) ? Math.floor(args.limit) : 20;
  const limit = Math.min(100, Math.max(1, raw));
  const since = textArg(args, 'since') || null;
  const list = (await invokeCommand('memory_recall', { request: { workspaceId, limit, operationKind, since } })) ?? [];
  const operations = list.map((o) => ({ id: o.id, operationKind: o.operationKind, resourceId: o.resourceId, payloadSummary: o.payloadSummary, createdAt: o.createdAt }));
  return okResult({ workspaceId, operationKind, count: operations.length, operations });
}

export async function memoryForget(args: Record<string, unknown>): Promise<ToolResult> {
  if (!isDesktopRuntime()) return failResult('memory_forget 仅桌面客户端可用 — 走 SQLite,Web 端未实装。');
  const workspaceId = textArg(args, 'workspace_id');
  if (workspaceId === '') return failResult('workspace_id 必填');
  const resourceId = textArg(args, 'resource_id') || null;
  const metadataKind = textArg(args, 'metadata_kind') || null;
  const confirmFullWorkspace = args.confirm_full_workspace === true;
  if (!resourceId && !confirmFullWorkspace) return failResult('memory_forget: 至少传 resource_id(单资源 / 单条)或 confirm_full_workspace=true(整 workspace)之一');
  if (metadataKind && !METADATA_KINDS.includes(metadataKind)) return failResult(`metadata_kind 非法:${quoted(metadataKind)}。可选:${METADATA_KINDS.join(' / ')}`);
  const reply = await invokeCommand('memory_forget', { request: { workspaceId, resourceId, metadataKind, confirmFullWorkspace } });
  const scope = confirmFullWorkspace ? 'full_workspace' : resourceId && metadataKind ? 'single_entry' : 'single_resource';
  return okResult({ workspaceId, deleted: reply?.deleted ?? 0, scope });
}

export async function memoryExport(args: Record<string, unknown>): Promise<ToolResult> {
  if (!isDesktopRuntime()) return failResult('memory_export 仅桌面客户端可用 — 写盘到 profile_dir,Web 端未实装。');
  const workspaceId = textArg(args, 'workspace_id');
  if (workspaceId === '') return failResult('workspace_id 必填');
  const includeDomains = Array.isArray(args.include_domains) ? args.include_domains.filter((d): d is string => typeof d === 'string' && DOMAINS.includes(d)) : null;
  const includeKinds = Array.isArray(args.include_kinds) ? args.include_kinds.filter((k): k is string => typeof k === 'string') : null;
  const outputFilename = textArg(args, 'output_filename') || null;
  const r = await invokeCommand('memory_export', { request: { workspaceId, includeDomains, includeKinds, outputFilename } });
  return okResult({
    workspaceId,
    outputPath: r.outputPath,
    absolutePath: r.absolutePath,
    itemCount: r.itemCount,
    bytes: r.bytes,
    note: '导出文件已落到工作空间目录,可在 ResourceTree 找到。**不包含**资源文件本体,只含 metadata。',
  });
}

const S = { type: 'string' } as const;

export const MEMORY_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'memory_recall',
      '回忆近 N 次 metadata 操作 / FTS5 检索记录(默认 20,上限 100)。可按操作类型过滤(put_metadata / filter / find_similar / hygiene_delete)。返回按时间倒序的事件列表。',
      {
        workspace_id: S,
        limit: { type: 'number', description: '返回上限(默认 20,上限 100)。' },
        operation_kind: { ...S, enum: OPERATION_KINDS, description: '操作类型过滤(默认 all)。' },
        since: { ...S, description: '起始时间(ISO 8601),缺省 = 24h 前。' },
      },
      ['workspace_id'],
    ),
    run: (args) => memoryRecall(args),
  },
  {
    definition: defineTool(
      'memory_forget',
      '删除 metadata 记录。可删单条 (resource_id + kind),或某资源全部 metadata,或某 workspace 全部 metadata(慎用)。**权限**:User 域 metadata 只能 User 删除,AI 删除会被 trg_meta_preserve_user 触发器拒。',
      {
        workspace_id: S,
        resource_id: { ...S, description: '资源 ID(可选,指定单资源)。' },
        metadata_kind: { ...S, enum: METADATA_KINDS },
        confirm_full_workspace: { type: 'boolean', description: 'true = 删除整 workspace 所有 metadata(危险操作,需明确确认)' },
      },
      ['workspace_id'],
    ),
    run: (args) => memoryForget(args),
  },
  {
    definition: defineTool(
      'memory_export',
      '导出工作空间全部 metadata 为 JSON 文件。返回导出文件的 path(workspace 相对路径)。**不包含**资源文件本体,只含 metadata。',
      {
        workspace_id: S,
        include_domains: { type: 'array', items: { ...S, enum: DOMAINS } },
        include_kinds: { type: 'array', items: S },
        output_filename: { ...S, description: '导出文件名(默认 `metadata_export_<workspace_id>_<timestamp>.json`)。' },
      },
      ['workspace_id'],
    ),
    run: (args) => memoryExport(args),
  },
];
