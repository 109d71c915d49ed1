import { describe, expect, it } from 'vitest';
import { attachmentBlock, attachmentLine, toWireMessages } from './wire';
import type { Attachment, Message } from './types';

const m = (p: Partial<Message>): Message => ({ id: 'x', role: 'user', createdAt: '', content: '', ...p });

describe('attachment lines', () => {
  const cases: [Attachment, string][] = [
    [{ kind: 'file', id: 'a', resourceId: 'r1', name: 'a.docx', pathHint: 'docs/a.docx' }, '- 文件 "a.docx" (path=`docs/a.docx`, resource_id=`r1`)'],
    [{ kind: 'folder', id: 'f1', name: 'docs' }, '- 文件夹 "docs" (resource_id=`f1`)'],
    [{ kind: 'workspace', id: 'w', resourceId: 'w1', name: '默认空间' }, '- 工作空间 "默认空间" (resource_id=`w1`)'],
    [{ kind: 'browser', id: 'b', name: 'Page', url: 'https://e.x/' }, '- 网页 "Page" url=`https://e.x/`'],
    [{ kind: 'browser', id: 'b', name: 'Page' }, '- 网页 "Page" url=(无 URL)'],
  ];
  it.each(cases)('%j', (a, line) => expect(attachmentLine(a)).toBe(line));

  it('adds the resource guidance only for resources and the browser lines only for pages', () => {
    const file = attachmentBlock([{ kind: 'file', id: 'a', name: 'a' }]).split('\n');
    const page = attachmentBlock([{ kind: 'browser', id: 'b', name: 'b' }]).split('\n');
    expect(file).toHaveLength(8);
    expect(page).toHaveLength(4);
    expect(page[2]).toMatch(/^网页附件可用/);
  });
});

describe('toWireMessages', () => {
  it('skips system, excluded and regenerated messages and appends the attachment block', () => {
    const wire = toWireMessages([
      m({ role: 'system', content: 's' }),
      m({ content: 'hi', attachments: [{ kind: 'folder', id: 'f', name: 'n' }] }),
      m({ role: 'assistant', content: 'old', regenerated: true }),
      m({ role: 'assistant', content: 'note', excludeFromLlm: true }),
      m({ role: 'assistant', content: 'a', toolCalls: [{ id: 'c', name: 'fs_list', arguments: '{}' }], reasoningContent: 'r' }),
      m({ role: 'tool', toolCallId: 'c', content: '{}' }),
    ]);
    expect(wire.map((w) => w.role)).toEqual(['user', 'assistant', 'tool']);
    expect(wire[0].content).toMatch(/^hi\n\n\[用户附加的资源/);
    expect(wire[1]).toEqual({
      role: 'assistant',
      content: 'a',
      reasoning_content: 'r',
      tool_calls: [{ id: 'c', type: 'function', function: { name: 'fs_list', arguments: '{}' } }],
    });
    expect(wire[2]).toEqual({ role: 'tool', tool_call_id: 'c', content: '{}' });
  });

  it('splits the parts of one run by wire segment, in sequence order', () => {
    const call = { id: 'c1', name: 'fs_read', arguments: '{"path":"a"}' };
    const wire = toWireMessages([
      m({
        role: 'assistant',
        parts: [
          { id: '4', sequence: 4, wireSegmentId: 's2', kind: 'content', content: 'done' },
          { id: '1', sequence: 1, wireSegmentId: 's1', kind: 'reasoning', content: 'think' },
          { id: '2', sequence: 2, wireSegmentId: 's1', kind: 'tool_call', toolCall: call },
          { id: '3', sequence: 3, wireSegmentId: 's1', kind: 'tool_result', toolCallId: 'c1', result: '{"ok":true}' },
        ],
      }),
    ]);
    expect(wire).toEqual([
      { role: 'assistant', content: '', reasoning_content: 'think', tool_calls: [{ id: 'c1', type: 'function', function: { name: 'fs_read', arguments: '{"path":"a"}' } }] },
      { role: 'tool', tool_call_id: 'c1', content: '{"ok":true}' },
      { role: 'assistant', content: 'done' },
    ]);
  });
});
