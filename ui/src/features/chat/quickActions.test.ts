// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { actionForTool, extensionOf, matchQuickAction, suggestFileActions, suggestFollowUpActions, suggestGeneralActions, type Recommend } from './quickActions';
import { followUpRecent, listRecentActions, recordRecentAction, RECENT_ACTIONS_KEY } from './recentActions';
import { scopedKey } from '../../lib/storage';

const recs = (...names: string[]): Recommend => async () => names.map((toolName) => ({ toolName, successRate: 1, successCount: 1, totalCount: 1 }));
const none = recs();
const ids = (list: { id: string }[]) => list.map((a) => a.id);

beforeEach(() => localStorage.clear());

describe('matchQuickAction', () => {
  it.each([
    ['帮我识别图片', 'ocr_image'],
    ['这张图片里有什么文字', 'ocr_image'],
    ['OCR 一下', 'ocr_image'],
    ['总结一下这份报告', 'summarize_text'],
    ['这篇讲了啥', 'summarize_text'],
    ['把这段音频转写出来', 'transcribe_audio'],
    ['把录音转文字', 'transcribe_audio'],
    ['给视频加字幕', 'transcribe_video'],
    ['提取合同里的金额', 'extract_fields'],
    ['把 report.doc 转换成 docx', 'convert_legacy_office'],
    ['转成新版', 'convert_legacy_office'],
    ['另存为 xlsx', 'convert_legacy_office'],
    ['帮我改一下 Excel 表', 'edit_office'],
    ['整理下载目录', 'organize_file'],
    ['找相关的文件', 'find_similar'],
    ['有类似的吗', 'find_similar'],
    ['新建一个 Word 文档', 'create_office'],
    ['打开那个 PDF', 'read_file'],
    ['查一下天气', 'web_search'],
  ])('%s → %s', (text, id) => {
    expect(matchQuickAction(text)?.id).toBe(id);
  });

  it.each([['你好'], ['docx 文件太大了'], ['把 docx 转成 pdf']])('%s matches nothing', (text) => {
    expect(matchQuickAction(text)).toBeUndefined();
  });

  it('needs whole words for the legacy formats', () => {
    // "docx" is not the word "doc", so this asks for no legacy conversion
    expect(matchQuickAction('docx 转换 xlsx')?.id).not.toBe('convert_legacy_office');
  });
});

describe('the catalogue', () => {
  it.each([
    ['fs_read', 'read_file'],
    ['fs_parse', 'read_file'],
    ['asr_transcribe', 'transcribe_audio'],
    ['browser_eval', 'operate_page'],
    ['agent_task_get', undefined],
  ])('tool %s maps to %s', (tool, id) => {
    expect(actionForTool(tool)?.id).toBe(id);
  });

  it.each([
    ['report.DOCX', 'docx'],
    ['a.tar.gz', 'gz'],
    ['page.html?x=1.zip#y', 'html'],
    ['noext', undefined],
    ['weird.ext1234', undefined],
    ['trailing.', undefined],
  ])('extension of %s is %s', (name, ext) => {
    expect(extensionOf(name)).toBe(ext);
  });
});

describe('recent actions', () => {
  const action = (id: string) => ({ id, label: id, icon: '·', prompt: `p-${id}` });

  it('puts a repeat first once and keeps 20 per scene without touching the other scene', () => {
    recordRecentAction(action('other'), 'file', 1);
    for (let i = 0; i < 25; i++) recordRecentAction(action(`a${i}`), 'general', 100 + i);
    recordRecentAction(action('a24'), 'general', 1000);
    const general = listRecentActions({ scene: 'general', limit: 50 });
    expect(general).toHaveLength(20);
    expect(general[0]).toMatchObject({ id: 'a24', timestamp: 1000 });
    expect(general.filter((r) => r.id === 'a24')).toHaveLength(1);
    expect(listRecentActions({ scene: 'file' })).toEqual([expect.objectContaining({ id: 'other' })]);
  });

  it.each([
    [undefined, 4],
    [-3, 0],
    [2, 2],
    [99, 20],
  ])('limit %s lists %i', (limit, n) => {
    for (let i = 0; i < 30; i++) recordRecentAction(action(`a${i}`), i % 2 ? 'general' : 'file', i);
    expect(listRecentActions({ limit })).toHaveLength(n);
  });

  it.each([['not json'], ['{"version":2,"items":[]}'], ['{"version":1,"items":"x"}']])('an unreadable store %s reads as empty', (text) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem(scopedKey(RECENT_ACTIONS_KEY), text);
    expect(listRecentActions()).toEqual([]);
    recordRecentAction(action('x'), 'general');
    expect(listRecentActions()).toHaveLength(1);
    warn.mockRestore();
  });

  it('keys a follow-up by the first 20 units of its prompt without splitting a pair', () => {
    expect(followUpRecent('一'.repeat(19) + '😀尾').id).toBe(`followup:${'一'.repeat(19)}`);
  });
});

describe('suggestions', () => {
  it('general: two recent ones, then tool statistics, then the defaults, four at most', async () => {
    recordRecentAction({ id: 'web_search', label: '联网搜索', icon: '🌐', prompt: '请帮我搜索：' }, 'general', 1);
    recordRecentAction({ id: 'suggested:再来', label: '再来', icon: '💡', prompt: '再来' }, 'general', 2);
    recordRecentAction({ id: 'list_files', label: '列出文件', icon: '📁', prompt: 'x' }, 'general', 0);
    expect(ids(await suggestGeneralActions(undefined, recs('web_fetch', 'fs_organize')))).toEqual(['suggested:再来', 'web_search', 'organize_file', 'read_file']);
  });

  it.each([
    ['statistics fail', (async () => { throw new Error('down'); }) as Recommend],
    ['nothing is known', none],
  ])('general falls back to the defaults when %s', async (_, recommend) => {
    expect(ids(await suggestGeneralActions(undefined, recommend))).toEqual(['read_file', 'search_file', 'organize_file', 'ask_question']);
  });

  it('attachments report.docx and data.xlsx offer only matching or any-file actions', async () => {
    const got = await suggestFileActions(['report.docx', 'data.xlsx'], none);
    expect(ids(got)).toEqual(['edit_office', 'summarize_text', 'extract_fields', 'read_file']);
  });

  it('an attachment without an extension makes every action eligible', async () => {
    expect(ids(await suggestFileActions(['README'], recs('ocr_image')))).toEqual(['ocr_image', 'read_file', 'search_file', 'list_files']);
  });

  it('recent file actions come first only when eligible, and the statistics are asked for the most frequent format', async () => {
    recordRecentAction({ id: 'ocr_image', label: '识别图片', icon: '🖼️', prompt: 'x' }, 'file', 2);
    recordRecentAction({ id: 'organize_file', label: '整理文件', icon: '🧹', prompt: 'x' }, 'file', 1);
    const recommend = vi.fn(recs('fs_docx_set', 'ocr_image'));
    const got = await suggestFileActions(['a.pdf', 'b.docx', 'c.docx'], recommend);
    expect(ids(got)).toEqual(['organize_file', 'edit_office', 'summarize_text', 'extract_fields']);
    expect(recommend).toHaveBeenCalledWith(expect.objectContaining({ fileFormat: 'docx', minSamples: 1, limit: 20 }));
  });

  it('follow-ups carry the prefix once', async () => {
    recordRecentAction({ id: 'x', label: 'x', icon: '·', prompt: '基于刚才的回复,继续' }, 'file', 1);
    const got = await suggestFollowUpActions(['a.md'], none);
    expect(got.map((a) => a.prompt)).toEqual(['基于刚才的回复,继续', '基于刚才的回复,请帮我总结这份文件的核心要点', '基于刚才的回复,请帮我读取这个文件的内容', '基于刚才的回复,请帮我搜索文件']);
  });
});
