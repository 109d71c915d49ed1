import { describe, expect, it, vi } from 'vitest';
import type { ResourceNode } from '../../lib/ipc';
import type { NodePlace } from '../explorer/model/tree';
import type { Attachment } from '../assistant/conversations/types';
import { attachmentsOfDrop, mergeAttachments, pathFromIndex, withPathHints } from './attachments';
import { officePreread } from './preread';

const node = (id: string, name: string, type: 'file' | 'folder' = 'file', relPath?: string) => ({ id, name, type, updatedAt: '', relPath }) as ResourceNode;

describe('drops on the chat input', () => {
  const nodes = [node('r1', 'a.docx', 'file', '合同/a.docx'), node('r2', '资料', 'folder')];
  const tab = { type: 'browser', id: 't1', title: '', url: 'https://example.org/' };

  it.each([
    ['another drop zone', { kind: 'folder', workspaceId: 'ws', source: { nodes } }, undefined],
    ['another workspace\'s panel', { kind: 'chat-attach', workspaceId: 'other', source: { nodes } }, undefined],
    [
      'nodes of this workspace',
      { kind: 'chat-attach', workspaceId: 'ws', source: { nodes, sourceWorkspaceId: 'ws' } },
      {
        taken: [
          { kind: 'file', id: 'r1', resourceId: 'r1', name: 'a.docx', pathHint: '合同/a.docx' },
          { kind: 'folder', id: 'r2', resourceId: 'r2', name: '资料' },
        ],
        foreign: 0,
      },
    ],
    ['nodes of another workspace', { kind: 'chat-attach', workspaceId: '', source: { nodes, sourceWorkspaceId: 'other' } }, { taken: [], foreign: 2 }],
    [
      'a browser tab without a title',
      { kind: 'chat-attach', workspaceId: 'ws', source: { nodes: [], tabs: [tab, { type: 'file', id: 'x' }] } },
      { taken: [{ kind: 'browser', id: 't1', name: 'https://example.org/', url: 'https://example.org/' }], foreign: 0 },
    ],
  ])('%s', (_, detail, expected) => {
    expect(attachmentsOfDrop(detail, 'ws')).toEqual(expected);
  });

  it('adds each attachment once', () => {
    const a: Attachment = { kind: 'file', id: 'r1', name: 'a' };
    expect(mergeAttachments([a], [{ ...a }, { kind: 'folder', id: 'r1', name: 'a' }])).toHaveLength(2);
  });
});

describe('path hints', () => {
  const place = (n: ResourceNode, parentId: string | null): [string, NodePlace] => [n.id, { node: n, parentId, containerId: 'ws', depth: 0 }];
  const index = new Map([place(node('f1', '合同', 'folder'), null), place(node('f2', '2026', 'folder'), 'f1'), place(node('r1', 'a.pdf'), 'f2')]);

  it.each([
    ['r1', '合同/2026/a.pdf'],
    ['f1', '合同'],
    ['missing', undefined],
  ])('the path of %s is %s', (id, path) => {
    expect(pathFromIndex(index, id)).toBe(path);
  });

  it('asks every 100 ms until each file and folder has one, for at most 3 seconds', async () => {
    const waits: number[] = [];
    let calls = 0;
    const resolve = vi.fn((id: string) => (id === 'late' && ++calls >= 3 ? 'AI 对话附件/late.txt' : undefined));
    const list: Attachment[] = [
      { kind: 'file', id: 'late', name: 'late.txt' },
      { kind: 'file', id: 'known', name: 'k', pathHint: 'k' },
      { kind: 'browser', id: 't', name: 'page' },
    ];
    const got = await withPathHints(list, { resolve, sleep: async (ms) => void waits.push(ms) });
    expect(got[0].pathHint).toBe('AI 对话附件/late.txt');
    expect(waits).toEqual([100, 100]);
    expect(resolve).not.toHaveBeenCalledWith('known');

    waits.length = 0;
    const never = await withPathHints([{ kind: 'folder', id: 'gone', name: 'g' }], { resolve: () => undefined, sleep: async (ms) => void waits.push(ms) });
    expect(never[0].pathHint).toBeUndefined();
    expect(waits).toHaveLength(30);
  });
});

describe('the Office pre-read', () => {
  const files: Attachment[] = [
    { kind: 'file', id: 'a1', resourceId: 'r-doc', name: '报告.docx' },
    { kind: 'file', id: 'a2', resourceId: 'r-txt', name: 'notes.txt' },
    { kind: 'browser', id: 'b', name: 'x.docx' },
    { kind: 'file', id: 'a3', resourceId: 'r-bad', name: '坏.xlsx' },
  ];

  it('reads the outline and text of each Office file, skipping what fails', async () => {
    const view = vi.fn(async (id: string, mode: string) => {
      if (id === 'r-bad') throw new Error('broken');
      return mode === 'outline' ? '# 大纲' : '正文 ``` 带反引号';
    });
    const section = await officePreread(files, view);
    expect(view.mock.calls.map((c) => c[0])).toEqual(['r-doc', 'r-doc', 'r-bad', 'r-bad']);
    expect(section).toBe('## 已为你预读 Office 文件内容(语义视图)\n\n### 📄 报告.docx(已预读)\n````\n# 大纲\n\n正文 ``` 带反引号\n````');
  });

  it('gives nothing without readable Office files and cuts a huge one', async () => {
    expect(await officePreread(files.slice(1, 3), async () => 'x')).toBe('');
    expect(await officePreread(files.slice(0, 1), async () => undefined)).toBe('');
    const huge = await officePreread(files.slice(0, 1), async (_, mode) => (mode === 'text' ? 'y'.repeat(50_000) : ''));
    expect(huge.length).toBeLessThan(21_000);
    expect(huge).toContain('…(已截断)');
  });
});
