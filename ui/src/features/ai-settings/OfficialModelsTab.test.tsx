// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PLATFORM_BASE_KEY } from '../../lib/server';
import { setProfileScope } from '../../lib/storage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('../../lib/ipc', () => ({ invokeCommand: vi.fn(async () => ({})), gatewayHeaders: () => ({}) }));

// The account server as the switches reach it, and a signed-in user unless a test says otherwise.
const server = { saved: [] as { code: string; enabled: boolean }[], failSave: false, posts: [] as unknown[] };
let storedSession: unknown = { user: { userId: '7', loginName: 'lin', userName: '林' } };
vi.mock('../auth', () => ({
  readStoredSession: async () => storedSession,
  initialOf: (u: { userName?: string }) => (u?.userName ?? '?').slice(0, 1),
  SignInForm: (p: { initialMode?: string; onSignedIn: () => void }) => (
    <button type="button" data-testid="signin-form" data-mode={p.initialMode} onClick={() => p.onSignedIn()}>sign in</button>
  ),
}));
vi.mock('../auth/session', () => ({
  getAiAccessToken: async () => 'dev',
  authenticated: async (_path: string, failure: string, options: { method?: string; body?: unknown } = {}) => {
    if (options.method !== 'POST') return server.saved;
    server.posts.push(options.body);
    if (server.failSave) throw new Error(failure);
    return null;
  },
}));

const { AiWizard } = await import('./AiWizard');
const capabilityCatalog = {
  version: 1,
  capabilities: [
    { code: '基础:对话', isCore: true, displayName: '对话' },
    { code: '识别:图片', scenarioId: 'vision', displayName: '视觉理解', defaultEnabled: true },
    { code: '生成:图片', scenarioId: 'image', displayName: '图片生成', defaultEnabled: false },
  ],
};

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  localStorage.clear();
  setProfileScope('user-1');
  server.saved = [];
  server.failSave = false;
  server.posts = [];
  storedSession = { user: { userId: '7', loginName: 'lin', userName: '林' } };
  vi.stubGlobal('fetch', vi.fn(async (url: string) => {
    const data = url.endsWith('/capability-catalog') ? capabilityCatalog : { models: [] };
    return new Response(JSON.stringify({ code: 0, data }), { status: 200 });
  }));
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

const $ = (sel: string) => host.querySelector(sel) as HTMLElement | null;
const tabs = () => [...host.querySelectorAll('[role=tab]')].map((t) => [t.textContent, t.getAttribute('aria-selected')]);
async function open(onClose = vi.fn()) {
  await act(async () => root.render(<AiWizard onClose={onClose} />));
  return onClose;
}

describe('the official models tab', () => {
  it('is absent without a platform address, and the wizard opens on the local models', async () => {
    await open();
    expect(tabs()).toEqual([['视频模型', 'false'], ['本地模型', 'true']]);
    expect(host.textContent).toContain('Agent 运行参数');
    expect(localStorage.getItem('tallowmere.ai.source')).toBeNull();
  });

  it('with a platform address comes first, is selected and makes the platform the source', async () => {
    localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test');
    const changed = vi.fn();
    window.addEventListener('velko-ai-source-changed', changed);
    await open();
    window.removeEventListener('velko-ai-source-changed', changed);
    expect(tabs()).toEqual([['官方模型', 'true'], ['视频模型', 'false'], ['本地模型', 'false']]);
    expect(localStorage.getItem('tallowmere.ai.source')).toBe('"official"');
    expect(changed).toHaveBeenCalled();
    await vi.waitFor(() => expect(host.textContent).toContain('官方模型已就绪'));
    expect(host.textContent).toContain('Agent 运行参数');
    await vi.waitFor(() => expect($('[data-testid="capability-生成:图片"]')).not.toBeNull());
  });

  it('shows recognition and generation cards, keeps the core one out of reach, and flips back a failed save', async () => {
    localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test');
    server.saved = [{ code: '识别:图片', enabled: false }];
    await open();
    await vi.waitFor(() => expect($('[data-testid="capability-生成:图片"]')).not.toBeNull());
    expect([...host.querySelectorAll('[data-testid^=capability-group-]')].map((g) => g.getAttribute('data-testid'))).toEqual(['capability-group-recognition', 'capability-group-generation']);
    expect($('[data-testid="capability-识别:图片"]')!.getAttribute('aria-checked')).toBe('false');
    const core = $('[data-testid="capability-基础:对话"]');
    expect(core).toBeNull();
    const image = $('[data-testid="capability-生成:图片"]')!;
    await act(async () => image.click());
    expect(server.posts.at(-1)).toEqual({ '基础:对话': true, '识别:图片': false, '生成:图片': true });
    expect($('[data-testid="capability-生成:图片"]')!.textContent).toContain('已启用');
    server.failSave = true;
    await act(async () => $('[data-testid="capability-生成:图片"]')!.click());
    expect(server.posts.at(-1)).toMatchObject({ '生成:图片': false });
    expect($('[data-testid="capability-生成:图片"]')!.getAttribute('aria-checked')).toBe('true');
    expect(host.textContent).toContain('保存能力配置失败');
  });

  it('without the basic, recognition or generation groups shows every group, a core card locked', async () => {
    localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test');
    capabilityCatalog.capabilities.push({ code: 'web', scenarioGroup: 'tools', isCore: true, displayName: '联网搜索' } as never);
    const layered = capabilityCatalog.capabilities.splice(0, 3);
    try {
      await open();
      await vi.waitFor(() => expect($('[data-testid=capability-group-tools]')).not.toBeNull());
      const core = $('[data-testid=capability-web]')!;
      expect(core.getAttribute('role')).toBeNull();
      expect(core.getAttribute('aria-label')).toBe('联网搜索 — 系统必备(不可关闭)');
      expect(core.textContent).toContain('✓ 必备');
      await act(async () => core.click());
      expect(server.posts).toEqual([]);
    } finally {
      capabilityCatalog.capabilities.splice(0, capabilityCatalog.capabilities.length, ...layered);
    }
  });

  it('restores the skip prompts', async () => {
    localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test');
    localStorage.setItem('capability-skip-prompt.生成:图片', '1');
    await open();
    await vi.waitFor(() => expect(host.textContent).toContain('恢复提示'));
    const button = [...host.querySelectorAll('button')].find((b) => b.textContent === '恢复提示')!;
    await act(async () => button.click());
    expect(localStorage.getItem('capability-skip-prompt.生成:图片')).toBeNull();
    expect(button.textContent).toBe('✓ 已恢复');
  });

  it('signed out: the registration form, whose success closes the wizard', async () => {
    localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test');
    storedSession = null;
    const onClose = await open();
    await vi.waitFor(() => expect($('[data-testid=signin-form]')).not.toBeNull());
    expect($('[data-testid=signin-form]')!.getAttribute('data-mode')).toBe('register');
    await act(async () => $('[data-testid=signin-form]')!.click());
    expect(onClose).toHaveBeenCalled();
  });
});
