import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setActiveBrowserTab } from './browser';
import { toolBench, type ToolBench } from './testkit';

let b: ToolBench;
let listeners: Map<string, Set<(e: Event) => void>>;
beforeEach(() => {
  b = toolBench();
  setActiveBrowserTab(null);
  listeners = new Map();
  const w = (globalThis as unknown as { window: Record<string, unknown> }).window;
  w.addEventListener = (t: string, f: (e: Event) => void) => listeners.set(t, (listeners.get(t) ?? new Set()).add(f));
  w.removeEventListener = (t: string, f: (e: Event) => void) => listeners.get(t)?.delete(f);
  w.dispatchEvent = (e: Event) => {
    for (const f of listeners.get(e.type) ?? []) f(e);
    return true;
  };
});
afterEach(() => b.uninstall());

const answer = (reply: unknown) => () => JSON.stringify(reply);

describe('browser tools', () => {
  it.each([
    ['browser_fill', { tab_id: 't1', ref: '@e2', value: 0 }, { tabId: 't1', refId: '@e2', value: '0' }],
    ['browser_click', { tab_id: 't1', selector: '' }, { tabId: 't1', refId: null, selector: null, text: null }],
    ['browser_scroll', { tab_id: 't1', y: 300 }, { tabId: 't1', refId: null, x: null, y: 300 }],
    ['browser_highlight', { tab_id: 't1', ref: '@e1' }, { tabId: 't1', refId: '@e1', durationMs: 2000 }],
    ['browser_cookies', { tab_id: 't1', action: 'get', max_age: 60 }, { tabId: 't1', action: 'get', name: null, value: null, domain: null, path: null, maxAge: 60, secure: null }],
    ['browser_auth_login', { tab_id: 't1', name: 'oa' }, { tabId: 't1', name: 'oa' }],
    ['browser_state_list', {}, {}],
  ])('%s sends %j as the command expects', async (tool, args, sent) => {
    b.core.on(tool, answer({ ok: true }));
    expect(await b.run(tool, args)).toEqual({ ok: true });
    expect(b.core.calls).toEqual([{ command: tool, args: sent }]);
  });

  it.each([
    ['browser_fill', { tab_id: 't1', value: null }, '请提供元素 ref 引用（如 @e2）'],
    ['browser_fill', { tab_id: 't1', ref: '@e2', value: null }, '请提供要填入的值'],
    ['browser_fill', { ref: '@e2', value: 'x' }, '请提供浏览器页签 ID(tab_id)'],
    ['browser_get_text', {}, '请提供浏览器页签 ID(tab_id)，或确保当前有活跃的浏览器页签'],
    ['browser_check', { tab_id: 't1', ref: '@e1' }, '请提供 checked 值(true/false)'],
    ['browser_form_fill', { tab_id: 't1', fields: 'a' }, '请提供 fields 数组'],
    ['browser_auth_save', { name: 'n', url: 'u', username: 'x' }, '请提供密码(password)'],
    ['browser_navigate', { tab_id: 't1', url: 'https://a', path: 'a.html' }, 'url 与 path 只能提供一个，请不要同时传入'],
    ['browser_navigate', { tab_id: 't1', url: 'ftp://a' }, 'URL 必须以 http:// 或 https:// 开头'],
    ['browser_navigate', { tab_id: 't1', path: '../a.html' }, '工作空间 path 不能包含 . 或 .. 目录段'],
    ['browser_navigate', { tab_id: 't1', path: 'C:/a.html' }, '工作空间 path 必须是相对路径，不能使用绝对路径或 URL'],
    ['browser_upload', { tab_id: 't1', ref: '@e1', file_paths: ['/etc/passwd'] }, 'path "/etc/passwd" 不存在'],
    ['browser_upload', { tab_id: 't1', ref: '@e1', file_paths: ['C:\\secret.txt'] }, '只接受工作空间路径或资源 ID，不接受绝对路径: C:\\secret.txt'],
  ])('%s %j is refused before the core', async (tool, args, error) => {
    expect(await b.run(tool, args)).toEqual({ ok: false, error });
    expect(b.core.calls.filter((c) => c.command.startsWith('browser_'))).toEqual([]);
  });

  it('uses the active tab when none is given, and offers the tools only while there is one', async () => {
    const names = () => b.tools.definitions().map((d) => d.function.name);
    expect(names()).not.toContain('browser_click');
    setActiveBrowserTab('front');
    expect(names()).toContain('browser_click');
    b.core.on('browser_get_text', () => '(超时)');
    expect(await b.run('browser_get_text', {})).toEqual({ ok: true, data: { text: '(超时)', charCount: 0, note: '页面文本为空或获取超时' } });
    expect(b.core.calls[0].args).toEqual({ tabId: 'front' });
  });

  it.each([
    ['ERROR:超时', { ok: false, error: '截图失败: 超时' }],
    ['ERROR:', { ok: false, error: '截图失败: 未知错误' }],
    ['iVBOR', { ok: true, data: { base64: 'iVBOR', note: '视口截图' } }],
  ])('browser_screenshot answers %j', async (reply, expected) => {
    b.core.on('browser_screenshot', () => reply);
    expect(await b.run('browser_screenshot', { tab_id: 't' })).toEqual(expected);
  });

  it('asks a snapshot of 200 elements by default and reports its error', async () => {
    b.core.on('browser_snapshot', () => JSON.stringify({ error: '超时' }));
    expect(await b.run('browser_snapshot', { tab_id: 't', max_elements: 0 })).toEqual({ ok: false, error: '快照生成失败: 超时' });
    expect(b.core.calls[0].args).toEqual({ tabId: 't', maxElements: 200 });
  });

  it('uploads the stored files of workspace paths, never a path as written', async () => {
    const f = b.ws.put(b.home, '资料/简历.pdf');
    b.core.on('get_resource_blob_path', (a) => `/profile/workspaces/${a.resourceId as string}.pdf`).on('browser_upload', answer({ ok: true }));
    expect(await b.run('browser_upload', { tab_id: 't', ref: '@e4', file_paths: ['资料/简历.pdf'] })).toEqual({ ok: true });
    expect(b.core.calls.at(-1)).toEqual({ command: 'browser_upload', args: { tabId: 't', refId: '@e4', filePaths: [`/profile/workspaces/${f.id}.pdf`] } });
  });

  it('drops a password from whatever the core answers', async () => {
    b.core.on('browser_auth_login', answer({ ok: true, name: 'oa', username: 'u', password: 'secret', message: '已填写凭据: oa' }));
    expect(await b.run('browser_auth_login', { tab_id: 't', name: 'oa' })).toEqual({ ok: true, name: 'oa', username: 'u', message: '已填写凭据: oa' });
  });

  it('navigates a known tab, or opens one and waits for the shell to name it', async () => {
    b.core.on('browser_navigate', () => null);
    const known = await b.run('browser_navigate', { tab_id: 't9', url: 'https://example.cn/a' });
    expect(known).toMatchObject({ ok: true, tab_id: 't9' });
    expect(String(known.message)).toMatch(/^已在页签 t9 内导航到 https:\/\/example.cn\/a。建议下一步调用 browser_wait/);
    listeners.set('velko-open-url-in-browser', new Set([(e: Event) => {
      const d = (e as CustomEvent<{ requestId: string; url: string }>).detail;
      expect(d.url).toBe('https://example.cn/b');
      window.dispatchEvent(new CustomEvent('velko-browser-tab-created', { detail: { requestId: 'other', tabId: 'wrong' } }));
      window.dispatchEvent(new CustomEvent('velko-browser-tab-created', { detail: { requestId: d.requestId, tabId: 'new1' } }));
    }]));
    const opened = await b.run('browser_navigate', { url: 'https://example.cn/b' });
    expect(opened).toMatchObject({ ok: true, tab_id: 'new1' });
    expect(String(opened.message)).toContain('后续工具调用请传 tab_id: "new1"');
  });
});
