// Exporting resources to the computer: the tool names the scope and hands it to the explorer's
// export dialog, where the user picks the folder; the tool settles when the dialog does.
import type { ToolResult } from '../loop/types';
import { defineTool, failResult, okResult, quoted, raiseWindowEvent, textArg } from './common';
import { isFailure, parsedOrFailure } from './located';
import { resolveWorkspacePath } from './paths';
import type { AssistantTool, ToolRunContext } from './registry';

export const EXPORT_REQUEST = 'velko-export-request';

type Settlement = { kind: 'cancelled' } | { kind: 'done'; report: unknown } | { kind: 'error'; error: string };
type ScopeKind = 'workspace' | 'folder' | 'file';

async function exportResources(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const kind = textArg(args, 'scope_kind') as ScopeKind;
  if (!['workspace', 'folder', 'file'].includes(kind)) return failResult(`scope_kind 非法:${quoted(kind)}。可选值:workspace / folder / file`);
  if (!Array.isArray(args.paths)) return failResult('paths 必填(数组;workspace 范围传空数组)');
  const paths = args.paths;
  let resourceIds: string[] = [];
  let defaultLabel = '整个空间';
  if (kind === 'workspace') {
    if (paths.length !== 0) return failResult(`scope_kind 为 workspace 时 paths 必须是空数组,收到: ${JSON.stringify(paths)}`);
  } else {
    if (paths.length !== 1 || typeof paths[0] !== 'string' || paths[0].trim() === '') {
      return failResult(`scope_kind 为 ${kind} 时 paths 必须恰好包含一个路径,收到: ${JSON.stringify(paths)}`);
    }
    const p = parsedOrFailure(paths[0]);
    if (isFailure(p)) return p;
    const r = await resolveWorkspacePath(ctx.workspaceId, p);
    if (!r.node) return failResult(`path ${quoted(p.text)} 不存在`);
    if (r.node.type !== kind) {
      const is = r.node.type === 'folder' ? '文件夹' : '文件';
      return failResult(`path ${quoted(p.text)} 是${is},与 scope_kind=${kind} 不符`);
    }
    resourceIds = [r.node.id];
    defaultLabel = kind === 'folder' ? `文件夹「${r.node.name}」` : `文件「${r.node.name}」`;
  }
  const label = textArg(args, 'label') || defaultLabel;
  const scope = { kind, label, resourceIds };
  const settled = await new Promise<Settlement>((resolve) => {
    const onAbort = () => resolve({ kind: 'cancelled' });
    ctx.signal.addEventListener('abort', onAbort, { once: true });
    raiseWindowEvent(EXPORT_REQUEST, {
      workspaceId: ctx.workspaceId,
      scope,
      settleCallback: (s: Settlement) => {
        ctx.signal.removeEventListener('abort', onAbort);
        resolve(s);
      },
    });
  });
  if (settled.kind === 'done') return okResult({ scope, report: settled.report });
  if (settled.kind === 'error') return failResult(`导出失败: ${settled.error}`);
  return failResult('用户取消了导出操作');
}

export const EXPORT_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'export_resources',
      '把整个空间、一个文件夹或一个文件导出到电脑上的文件夹:弹出导出对话框,由用户选择目标文件夹和同名处理方式。',
      {
        scope_kind: { type: 'string', enum: ['workspace', 'folder', 'file'] },
        paths: { type: 'array', items: { type: 'string' }, description: 'workspace 传空数组,folder/file 传一个路径' },
        label: { type: 'string' },
      },
      ['scope_kind'],
    ),
    run: exportResources,
  },
];
