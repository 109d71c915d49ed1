// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useIconsOnly } from './toolbarFit';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom lays nothing out: the toolbar's widths are given, and its reads of them counted.
const widths = { client: 300, scroll: 300, reads: 0 };
const spies = [
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => (widths.reads++, widths.client)),
  vi.spyOn(HTMLElement.prototype, 'scrollWidth', 'get').mockImplementation(() => (widths.reads++, widths.scroll)),
];
afterEach(() => spies.forEach((s) => s.mockClear()));

let rerender: () => void = () => {};
function Toolbar(props: { label: string; other: number }) {
  const [ref, iconsOnly] = useIconsOnly();
  return (
    <div ref={ref} data-icons-only={iconsOnly} data-other={props.other}>
      💾<span>{props.label}</span>
    </div>
  );
}
function View() {
  const [state, setState] = useState({ label: '保存', other: 0 });
  rerender = () => setState((s) => ({ ...s, other: s.other + 1 }));
  (window as unknown as { relabel: (l: string) => void }).relabel = (label) => setState((s) => ({ ...s, label }));
  return <Toolbar label={state.label} other={state.other} />;
}

describe('a toolbar that shows icons only once its labels no longer fit', () => {
  it('reads its widths when its own text changes, not on every render of the view around it', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<View />));
    const bar = () => host.firstElementChild as HTMLElement;
    expect(bar().dataset.iconsOnly).toBe('false');

    // The view renders again and again (a table's pages arriving) with the toolbar unchanged.
    const before = widths.reads;
    for (let i = 0; i < 5; i++) await act(async () => rerender());
    expect(widths.reads).toBe(before);

    // A label that grew past the width: icons only.
    widths.scroll = 340;
    await act(async () => (window as unknown as { relabel: (l: string) => void }).relabel('保存中...'));
    expect(bar().dataset.iconsOnly).toBe('true');

    // Room again once the width is back to what the labels needed.
    widths.scroll = 300;
    await act(async () => (window as unknown as { relabel: (l: string) => void }).relabel('保存'));
    expect(bar().dataset.iconsOnly).toBe('true');
    widths.client = 340;
    await act(async () => (window as unknown as { relabel: (l: string) => void }).relabel('保存 '));
    expect(bar().dataset.iconsOnly).toBe('false');
    act(() => root.unmount());
    host.remove();
  });
});
