// Stored messages turned into the model's message list: skipped records, the attachment block of
// a user message, and an assistant run split into its wire segments.
import type { Attachment, Message, MessagePart, WireMessage, WireToolCall } from './types';

const ATTACHMENT_HEADING = '[用户附加的资源 — 这是用户当前讨论 / 操作的目标,**直接用 resource_id 调工具**]';

const RESOURCE_GUIDANCE = [
  '调用 `fs_*` / `ocr_image` / `vision_describe` 等工具时,**path 参数直接传上面 resource_id 的反引号字符串**,不要用文件名、不要 fs_search 浪费一轮 — resource_id 就是工具的最准路径。',
  '**重要**:用户消息里出现的字符串(比如「把 X 改成 Y」)通常是上面这些文件**内容里的关键词**,',
  '不是另一个文件名 — 不要拿这些字符串去 fs_search 找文件,直接对附件 resource_id 用 fs_edit_office /',
  'fs_patch / fs_parse 等工具操作。',
  '调用 `fs_data_table_*` 工具时,可直接用附件的 resource_id 参数(data_table_resource_id / source_file_resource_id),',
  '无需 fs_search 查找。',
];

const BROWSER_GUIDANCE = [
  '网页附件可用 `browser_navigate` / `browser_click` 等 browser_* 工具操作(需当前有活跃浏览器页签),',
  '或直接根据 URL 分析网页内容。',
];

const KIND_WORD: Record<Exclude<Attachment['kind'], 'browser'>, string> = {
  file: '文件',
  folder: '文件夹',
  workspace: '工作空间',
};

export function attachmentLine(a: Attachment): string {
  if (a.kind === 'browser') return `- 网页 "${a.name}" url=${a.url ? `\`${a.url}\`` : '(无 URL)'}`;
  const path = a.pathHint ? `(path=\`${a.pathHint}\`, ` : '(';
  return `- ${KIND_WORD[a.kind]} "${a.name}" ${path}resource_id=\`${a.resourceId || a.id}\`)`;
}

export function attachmentBlock(attachments: readonly Attachment[]): string {
  const lines = [ATTACHMENT_HEADING, ...attachments.map(attachmentLine)];
  if (attachments.some((a) => a.kind !== 'browser')) lines.push(...RESOURCE_GUIDANCE);
  if (attachments.some((a) => a.kind === 'browser')) lines.push(...BROWSER_GUIDANCE);
  return lines.join('\n');
}

function wireCall(call: { id: string; name: string; arguments: string }): WireToolCall {
  return { id: call.id, type: 'function', function: { name: call.name, arguments: call.arguments } };
}

function assistantMessage(content: string, calls: WireToolCall[], reasoning: string): WireMessage {
  const m: WireMessage = { role: 'assistant', content };
  if (calls.length > 0) m.tool_calls = calls;
  if (reasoning) m.reasoning_content = reasoning;
  return m;
}

// One assistant message per wire segment, in sequence order, each followed by its tool results.
function segmentsOf(parts: readonly MessagePart[]): WireMessage[] {
  const order: string[] = [];
  const groups = new Map<string, MessagePart[]>();
  for (const part of [...parts].sort((a, b) => a.sequence - b.sequence)) {
    if (!groups.has(part.wireSegmentId)) {
      groups.set(part.wireSegmentId, []);
      order.push(part.wireSegmentId);
    }
    groups.get(part.wireSegmentId)!.push(part);
  }
  const out: WireMessage[] = [];
  for (const id of order) {
    const group = groups.get(id)!;
    let content = '';
    let reasoning = '';
    const calls: WireToolCall[] = [];
    const results: WireMessage[] = [];
    for (const p of group) {
      if (p.kind === 'content') content += p.content ?? '';
      else if (p.kind === 'reasoning') reasoning += p.content ?? '';
      else if (p.kind === 'tool_call' && p.toolCall) calls.push(wireCall(p.toolCall));
      else if (p.kind === 'tool_result')
        results.push({ role: 'tool', tool_call_id: p.toolCallId ?? '', content: p.result ?? '' });
    }
    out.push(assistantMessage(content, calls, reasoning), ...results);
  }
  return out;
}

// One wire message with the stored message it came from; `id` is that message's id, or, for the
// later segments and results of an assistant run, the id with "#" and the position.
export interface WireRecord {
  id: string;
  originId: string;
  message: WireMessage;
}

export function toWireRecords(messages: readonly Message[]): WireRecord[] {
  const out: WireRecord[] = [];
  const push = (m: Message, wire: readonly WireMessage[]) =>
    wire.forEach((message, k) => out.push({ id: k === 0 ? m.id : `${m.id}#${k}`, originId: m.id, message }));
  for (const m of messages) {
    if (m.role === 'system' || m.excludeFromLlm) continue;
    if (m.role === 'assistant' && m.regenerated) continue;
    if (m.role === 'user') {
      const attachments = m.attachments ?? [];
      push(m, [{ role: 'user', content: attachments.length > 0 ? `${m.content}\n\n${attachmentBlock(attachments)}` : m.content }]);
    } else if (m.role === 'assistant') {
      if (m.parts && m.parts.length > 0) push(m, segmentsOf(m.parts));
      else push(m, [assistantMessage(m.content, (m.toolCalls ?? []).map(wireCall), m.reasoningContent ?? '')]);
    } else {
      push(m, [{ role: 'tool', tool_call_id: m.toolCallId ?? '', content: m.content }]);
    }
  }
  return out;
}

export function toWireMessages(messages: readonly Message[]): WireMessage[] {
  return toWireRecords(messages).map((r) => r.message);
}
