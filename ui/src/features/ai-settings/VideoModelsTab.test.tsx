// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setProfileScope } from '../../lib/storage';
import { installMemoryStorage } from '../../testing/memoryStorage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The core keeps keys: a fake that remembers which vendors have one.
const keys = new Map<string, string>();
const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
  if (command === 'ai_vendor_key_set') {
    keys.set(args.vendorId as string, args.apiKey as string);
    return { vendorId: args.vendorId, hasKey: true, masked: '••••' };
  }
  if (command === 'ai_vendor_key_status')
    return (args.vendorIds as string[]).map((vendorId) => ({ vendorId, hasKey: keys.has(vendorId), masked: '' }));
  return {};
});
vi.mock('../../lib/ipc', () => ({
  invokeCommand: (command: string, args: Record<string, unknown>) => invoke(command, args),
  gatewayHeaders: () => ({}),
}));

const settings = await import('./settings');
const { bindVideoModel, videoVendorCards } = await import('./VideoModelsTab');
const { AiWizard, bindRuntimeModel } = await import('./AiWizard');

beforeEach(() => {
  installMemoryStorage();
  setProfileScope('user-1');
  keys.clear();
  invoke.mockClear();
});

describe('the video vendors', () => {
  it('lists HappyHorse first, then the catalogue vendors with video models, the big three last', () => {
    const cards = videoVendorCards().map((c) => [c.id, c.type, c.models.join(' / ')]);
    expect(cards).toEqual([
      ['happyhorse', 'qwen', 'happyhorse-1.0'],
      ['qwen', 'qwen', 'wan2.6-t2v / wan2.2-s2v'],
      ['zhipu', 'zhipu', 'cogvideox-3 / cogvideox-flash'],
      ['kling', 'kling', 'kling-v3.0-pro / kling-v3.0-standard / kling-v2.1-pro / kling-v2.1-standard / kling-video-o3'],
      ['bytedance', 'bytedance', 'seedance-2.0-pro / seedance-2.0-fast / seedance-1.5-pro / seedance-1.0-pro'],
      ['minimax', 'minimax', 'hailuo-2.3-pro / hailuo-2.3-fast / hailuo-2.1-pro / hailuo-2.0-pro'],
      ['google', 'google', 'veo-3.1 / veo-3'],
    ]);
  });
});

describe('binding a video model', () => {
  const cases: [string, string, string, boolean, string][] = [
    ['a blank key with none stored', 'kling-v3.0-pro', '  ', false, '请填写 API Key'],
    ['no model', '', 'ak-1', false, '请选择模型'],
  ];
  it.each(cases)('refuses %s and writes nothing', async (_name, model, key, stored, text) => {
    await expect(bindVideoModel('kling', model, key, stored)).rejects.toThrow(text);
    expect(settings.listVendors()).toEqual([]);
    expect(settings.getScenarioMap()).toEqual({});
    expect(keys.size).toBe(0);
  });

  it('keeps one vendor of the type when bound twice with a new key, and binds video generation', async () => {
    await bindVideoModel('kling', 'kling-v3.0-pro', 'ak-old', false);
    await bindVideoModel('kling', 'kling-v2.1-pro', 'ak-new', true);
    await bindVideoModel('kling', 'kling-v2.1-pro', '', true);
    const vendors = settings.listVendors();
    expect(vendors.map((v) => v.vendorType)).toEqual(['kling']);
    // The vendor came with the catalogue's models, so binding added none.
    expect(vendors[0].models.map((m) => [m.id, m.category, m.capabilities])).toEqual(
      ['kling-v3.0-pro', 'kling-v3.0-standard', 'kling-v2.1-pro', 'kling-v2.1-standard', 'kling-video-o3'].map((id) => [id, 'video', ['video-generation']]),
    );
    expect(keys.get(vendors[0].id)).toBe('ak-new');
    expect(vendors[0].apiKey).toBe('');
    expect(settings.getScenarioMap()['video-generation']).toEqual({ vendorId: vendors[0].id, modelId: 'kling-v2.1-pro', category: 'video' });
    expect(settings.getActiveModels().video).toMatchObject({ vendorId: vendors[0].id, modelId: 'kling-v2.1-pro' });
  });

  it('stores a typed key for the address the vendor is configured with', async () => {
    await bindVideoModel('kling', 'kling-v3.0-pro', 'ak-1', false);
    await bindRuntimeModel('custom', 'http://10.0.0.5:8000/v1', 'm1', 'chat', 'sk-own');
    const [kling, custom] = settings.listVendors();
    const stored = invoke.mock.calls.filter(([command]) => command === 'ai_vendor_key_set').map(([, args]) => args);
    expect(stored).toEqual([
      { vendorId: kling.id, apiKey: 'ak-1', baseUrl: 'https://api.klingai.com/v1' },
      { vendorId: custom.id, apiKey: 'sk-own', baseUrl: 'http://10.0.0.5:8000/v1' },
    ]);
  });
});

describe('the wizard', () => {
  let root: Root;
  afterEach(() => act(() => root.unmount()));
  const text = () => document.body.textContent ?? '';
  const byText = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label)!;
  const typeInto = (input: HTMLInputElement, value: string) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };

  it('opens on the local models, and binds and unbinds a video model on the video tab', async () => {
    root = createRoot(document.body.appendChild(document.createElement('div')));
    await act(async () => root.render(<AiWizard onClose={() => undefined} />));
    expect(document.querySelector('[aria-selected="true"]')?.textContent).toBe('本地模型');
    await act(async () => byText('视频模型').click());
    expect(text()).toContain('未配置自备视频模型，将使用官方平台视频模型(tm-wan-video)');
    const card = () => document.querySelector('[data-testid="video-minimax"]')!;
    const bind = () => card().querySelector<HTMLButtonElement>('[data-testid="bind-video"]')!;
    expect(bind().disabled).toBe(true);
    await act(async () => typeInto(card().querySelector('input')!, 'eyJ-key'));
    await act(async () => bind().click());
    expect(document.querySelector('[data-testid="video-current"]')?.textContent).toContain('hailuo-2.3-pro · 已绑定');
    expect(card().textContent).toContain('✓ 已配 Key');
    expect(card().textContent).toContain('使用中');
    expect(bind().textContent).toBe('重新绑定');
    expect(document.querySelector('[data-testid="video-kling"]')!.textContent).not.toContain('使用中');
    await act(async () => byText('解除绑定').click());
    expect(settings.getScenarioMap()['video-generation']).toBeUndefined();
    expect(text()).toContain('未配置自备视频模型');
  }, 30_000);
});
