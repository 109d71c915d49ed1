// Which tool calls wait for the user's approval, and what the model sees after a refusal.
import type { ApprovalMode } from './types';

// Tools that ask in every mode: the canvas, edits of the open document, and those that destroy or
// reach outside.
export const ALWAYS_ASK: ReadonlySet<string> = new Set([
  'canvas_create',
  'editor_dispatch',
  'fs_delete',
  'memory_forget',
  'fs_office_raw_set',
  'browser_eval',
  'browser_upload',
  'browser_auth_save',
  'browser_auth_login',
  'browser_auth_delete',
  'plugin_generate',
]);

export const SAFE_TOOLS: ReadonlySet<string> = new Set([
  'fs_list',
  'fs_read',
  'fs_search',
  'fs_open',
  'fs_metadata',
  'fs_stats',
  'fs_overview',
  'fs_parse',
  'image_generate',
  'vision_describe',
  'tts_speak',
  'asr_transcribe',
  'agent_task_create',
  'agent_task_get',
  'agent_task_complete',
]);

export const APPROVAL_MODES: readonly ApprovalMode[] = ['auto_all', 'auto_safe', 'ask_each'];

export function needsApproval(mode: ApprovalMode, toolName: string): boolean {
  if (ALWAYS_ASK.has(toolName)) return true;
  if (mode === 'ask_each') return true;
  if (mode === 'auto_safe') return !SAFE_TOOLS.has(toolName);
  return false;
}

export const DENIED_RESULT = { ok: false, error: '用户拒绝了此次工具调用。请询问用户具体哪里有问题,或换一种方案。' };
export const CANVAS_DENIED_RESULT = {
  ok: false,
  error:
    '用户选择了【直接执行】,不需要建画布。请在当前对话里直接推进任务(可以分步说明计划 / 调用工具完成),不要再询问是否创建画布。',
};

export function deniedResult(toolName: string) {
  return toolName === 'canvas_create' ? CANVAS_DENIED_RESULT : DENIED_RESULT;
}

// The card's buttons for a tool.
export function approvalButtons(toolName: string): { approve: string; deny: string } {
  return toolName === 'canvas_create' ? { approve: '✓ 创建文档', deny: '▶ 直接执行' } : { approve: '✓ 允许执行', deny: '✕ 拒绝' };
}
