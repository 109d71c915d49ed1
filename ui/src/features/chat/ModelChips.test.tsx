// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PLATFORM_BASE_KEY } from '../../lib/server';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { chatRouteModels, PLATFORM_CATALOG_KEY } from '../ai-settings/settings';
import { modelChips, PRIMARY_CHIP_TITLE } from '../assistant/client/model';
import { ModelChips } from './ModelChips';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const catalog = {
  version: 3,
  models: [
    { id: 'p-main', displayName: '主力模型', enabled: true },
    { id: 'p-fast', displayName: '快速模型', enabled: true },
    { id: 'p-off', displayName: '停用模型', enabled: false },
    { id: 'p-plain', enabled: true },
  ],
  scenarioRoutes: [
    { scenarioId: 'summary', capabilityCode: '基础:摘要', primaryModelId: 'p-sum', fallbackModelIds: ['p-fast'] },
    { scenarioId: 'chat', capabilityCode: '基础:对话', primaryModelId: 'p-main', fallbackModelIds: ['p-fast', 'p-off', 'p-missing', 'p-plain', 'p-fast'] },
  ],
};

beforeEach(() => installMemoryStorage());

describe("the chat scenario's models", () => {
  it('come from the platform catalogue\'s chat route: enabled, known, each once', () => {
    localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test/');
    localStorage.setItem(PLATFORM_CATALOG_KEY, JSON.stringify(catalog));
    expect(chatRouteModels()).toEqual({ primary: { id: 'p-main', displayName: '主力模型' }, fallbacks: [{ id: 'p-fast', displayName: '快速模型' }, { id: 'p-plain' }] });
  });

  it.each([
    ['no platform address (the local account)', () => localStorage.setItem(PLATFORM_CATALOG_KEY, JSON.stringify(catalog))],
    ['no cached catalogue', () => localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test/')],
    ['a catalogue that is not JSON', () => (localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test/'), localStorage.setItem(PLATFORM_CATALOG_KEY, '{oops'))],
  ])('are none with %s', (_name, arrange) => {
    arrange();
    expect(chatRouteModels().fallbacks).toEqual([]);
  });

  it('make a row only with fallbacks; the conversation\'s choice is selected while it is still offered', () => {
    const route = { primary: { id: 'p-main', displayName: '主力模型' }, fallbacks: [{ id: 'p-fast', displayName: '快速模型' }, { id: 'p-plain' }] };
    expect(modelChips({ primary: route.primary, fallbacks: [] })).toEqual([]);
    expect(modelChips(route).map((c) => [c.label, c.selected])).toEqual([['主力模型', true], ['快速模型', false], ['p-plain', false]]);
    expect(modelChips(route, 'p-plain').map((c) => c.selected)).toEqual([false, false, true]);
    expect(modelChips(route, 'p-gone').map((c) => c.selected)).toEqual([true, false, false]);
    expect(modelChips({ fallbacks: route.fallbacks })[0]).toEqual({ label: '首选', title: PRIMARY_CHIP_TITLE, selected: true });
  });
});

describe('the model row', () => {
  let unmount: (() => void) | undefined;
  afterEach(() => act(() => unmount?.()));

  async function render(running: boolean, onChoose: (id: string | undefined) => void) {
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    unmount = () => root.unmount();
    await act(async () => root.render(<ModelChips fallbackModelId="p-fast" running={running} onChoose={onChoose} />));
    return [...document.querySelectorAll<HTMLButtonElement>('[data-testid="model-chips"] button')];
  }

  it('stores the chosen model, and the primary as none; it is disabled during a run', async () => {
    localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test/');
    localStorage.setItem(PLATFORM_CATALOG_KEY, JSON.stringify(catalog));
    const onChoose = vi.fn();
    const buttons = await render(false, onChoose);
    expect(buttons.map((b) => [b.textContent, b.getAttribute('aria-pressed')])).toEqual([['主力模型', 'false'], ['快速模型', 'true'], ['p-plain', 'false']]);
    await act(async () => buttons[2].click());
    await act(async () => buttons[0].click());
    expect(onChoose.mock.calls).toEqual([['p-plain'], [undefined]]);
    act(() => unmount?.());
    const disabled = await render(true, onChoose);
    expect(disabled.every((b) => b.disabled)).toBe(true);
  });
});
