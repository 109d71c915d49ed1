import { beforeEach, describe, expect, it } from 'vitest';
import { setProfileScope } from '../../lib/storage';
import { fileTabPlace, handleOpenFilePreview, handleOpenMarkdownInline, handleOpenMarkdownPreview } from './handlers';
import { tabStore } from './store';

beforeEach(() => {
  (globalThis as { localStorage?: unknown }).localStorage = undefined;
  setProfileScope('local');
  tabStore.hydrateFromProfile();
});

const ws = { id: 'w', name: '默认空间' };

describe('the file handlers', () => {
  it('builds the breadcrumb from the workspace and the ancestors, and keeps a parent two levels deep', () => {
    expect(fileTabPlace(ws, { id: 'r', name: 'a.md' })).toEqual({ breadcrumb: ['默认空间'], parentFolderId: null });
    expect(fileTabPlace(ws, { id: 'r', name: 'a.md', ancestors: [{ id: 'f1', name: '合同' }, { id: 'f2', name: '' }] })).toEqual({
      breadcrumb: ['默认空间', '合同'],
      parentFolderId: 'f2',
    });
  });

  it('switches an open preview to edit mode with the text to find, without a second tab', () => {
    handleOpenMarkdownPreview(ws, { id: 'r', name: 'a.md' });
    handleOpenMarkdownInline(ws, { id: 'r', name: 'a.md' }, '合同金额');
    expect(tabStore.tabs).toHaveLength(1);
    expect(tabStore.activeTab).toMatchObject({ fileMode: 'edit', initialSearchText: '合同金额', title: 'a.md' });
  });

  it('opens any other file in a preview tab once, and shows it again when asked again', () => {
    const node = { id: 'p', name: '报告.pdf', ancestors: [{ id: 'f1', name: '合同' }] };
    handleOpenFilePreview(ws, node);
    handleOpenFilePreview(ws, { id: 'x', name: 'b.png' });
    handleOpenFilePreview(ws, node);
    expect(tabStore.tabs).toHaveLength(2);
    expect(tabStore.activeTab).toMatchObject({ type: 'file', fileMode: 'preview', fileName: '报告.pdf', breadcrumb: ['默认空间', '合同'], parentFolderId: 'f1' });
  });
});
