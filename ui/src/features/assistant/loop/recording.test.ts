import { describe, expect, it } from 'vitest';
import type { ChatResult } from '../client/gateway';
import { toolCallRecorder, type DiagnosticsRecord, type ToolCallEvent } from '../tools/toolMemory';
import { agentLoop, type CallModel } from './loop';
import type { ToolDefinition, ToolResult } from './types';

const def = (name: string, required: string[] = []): ToolDefinition => ({
  type: 'function',
  function: { name, description: name, parameters: { type: 'object', properties: { path: { type: 'string' } }, required } },
});
const TOOLS = [def('fs_read', ['path']), def('fs_delete', ['path']), def('fs_list'), def('delegate_task')];

let seq = 0;
const call = (name: string, args: unknown) => ({ id: `c${seq++}`, type: 'function' as const, function: { name, arguments: typeof args === 'string' ? args : JSON.stringify(args) } });

// Runs the loop over scripted replies with the recorder wired in; a clock that moves 7 ms per
// reading makes each executed call last 7 ms.
async function recordedRun(replies: ChatResult[], outcomes: Record<string, ToolResult>, extra: { diagnosticsEnabled?: boolean; deny?: boolean } = {}) {
  const events: ToolCallEvent[] = [];
  const records: DiagnosticsRecord[] = [];
  const model: CallModel = async () => replies.shift() ?? { content: '完成' };
  let clock = 0;
  await agentLoop({
    initialMessages: [{ role: 'user', content: '读取文件' }],
    tools: TOOLS,
    callModel: model,
    executeTool: async (name) => outcomes[name] ?? { ok: true, data: {} },
    conversationId: 'conv1',
    signal: new AbortController().signal,
    maxIterations: 5,
    approvalMode: 'auto_safe',
    onToolApproval: async () => (extra.deny ? 'deny' : 'approve'),
    now: () => (clock += 7),
    recordToolCall: toolCallRecorder(
      { workspaceId: 'ws1', conversationId: 'conv1', scene: 'general', diagnosticsEnabled: extra.diagnosticsEnabled },
      { log: (e) => events.push(e), diagnostics: (r) => records.push(r) },
    ),
  });
  return { events, records };
}

describe('tool calls of a run are recorded', () => {
  it('numbers the calls of a run in one sequence, skipping delegations', async () => {
    const { events } = await recordedRun(
      [
        { content: '', tool_calls: [call('fs_read', { path: '报告/a.docx' }), call('delegate_task', { tasks: [] })] },
        { content: '', tool_calls: [call('fs_list', {})] },
      ],
      { fs_read: { ok: true, data: {} } },
    );
    expect(events.map((e) => [e.toolName, e.stepIndex])).toEqual([
      ['fs_read', 0],
      ['fs_list', 1],
    ]);
    expect(new Set(events.map((e) => e.sequenceId)).size).toBe(1);
    expect(events[0]).toMatchObject({ workspaceId: 'ws1', conversationId: 'conv1', scene: 'general', resourceKind: 'file', fileFormat: 'docx', success: true, durationMs: 7, errorKind: null });
  });

  const outcomes: Array<[string, ReturnType<typeof call>, ToolResult, boolean, Partial<ToolCallEvent>]> = [
    ['a failure by its error text', call('fs_read', { path: 'a.txt' }), { ok: false, error: '文件路径 "a.txt" 不存在' }, false, { success: false, errorKind: 'not_found', durationMs: 7 }],
    ['a call refused for its arguments', call('fs_read', '{"path":'), { ok: true }, false, { success: false, errorKind: 'invalid_args' }],
    ['a denied call, without a duration', call('fs_delete', { path: 'a.txt' }), { ok: true }, true, { success: false, errorKind: 'permission', durationMs: null }],
  ];
  it.each(outcomes)('records %s', async (_, c, result, deny, expected) => {
    const { events } = await recordedRun([{ content: '', tool_calls: [c] }], { [c.function.name]: result }, { deny });
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject(expected);
  });
});

describe('diagnostics records of tool executions', () => {
  it('are written for failures with an argument summary and a scrubbed error, naming no path', async () => {
    const path = '/home/user/私密/客户名单.xlsx';
    const { records } = await recordedRun(
      [{ content: '', tool_calls: [call('fs_read', { path }), call('fs_list', {})] }],
      { fs_read: { ok: false, error: `open ${path} failed` } },
    );
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({ toolName: 'fs_read', outcome: 'failed', durationMs: 7, arguments: { path: `string(${path.length})` }, error: 'open <path> failed' });
    expect(records[0].resource).toMatchObject({ resolvedBy: 'path', path: { depth: 4, extension: 'xlsx' } });
    expect(JSON.stringify(records[0])).not.toContain('客户名单');
  });

  it('cover partial successes, and every call only when switched on', async () => {
    const replies = () => [{ content: '', tool_calls: [call('fs_list', {}), call('fs_read', { path: 'a.md' })] }];
    const results = { fs_read: { ok: true, data: { partial_success: true } } };
    expect((await recordedRun(replies(), results)).records.map((r) => [r.toolName, r.outcome])).toEqual([['fs_read', 'partial_success']]);
    expect((await recordedRun(replies(), results, { diagnosticsEnabled: true })).records.map((r) => [r.toolName, r.outcome])).toEqual([
      ['fs_list', 'diagnostic'],
      ['fs_read', 'partial_success'],
    ]);
  });

  it('never stop a run when recording throws', async () => {
    const model: CallModel = async (req) => (req.messages.some((m) => m.role === 'tool') ? { content: '完成' } : { content: '', tool_calls: [call('fs_list', {})] });
    const end = await agentLoop({
      initialMessages: [{ role: 'user', content: '列出' }],
      tools: TOOLS,
      callModel: model,
      executeTool: async () => ({ ok: true }),
      conversationId: 'conv1',
      signal: new AbortController().signal,
      maxIterations: 5,
      recordToolCall: () => {
        throw new Error('log down');
      },
    });
    expect(end).toMatchObject({ status: 'done', finalContent: '完成' });
  });
});
