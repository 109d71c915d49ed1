// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { HeaderFooterBar } from './HeaderFooterBar';
import { EMPTY_HEADER_FOOTER } from './headerFooter';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let cleanup: (() => void) | undefined;
afterEach(() => act(() => cleanup?.()));

function shown(footerCenter: string): string {
  const root = createRoot(document.body.appendChild(document.createElement('div')));
  cleanup = () => root.unmount();
  act(() => root.render(<HeaderFooterBar kind="footer" record={{ ...EMPTY_HEADER_FOOTER, footerCenter }} editable={false} onEdit={() => {}} />));
  return document.querySelector('[data-testid="hf-footerCenter"]')!.textContent ?? '';
}

describe('header and footer sections', () => {
  it.each([
    ['第 <page/> 页 / 共 <pages/> 页', '第 [页码] 页 / 共 [总页] 页'],
    ['<DATE/> <time></time>', '[日期] [时间]'],
    ['<span contenteditable="false" data-f="file">[文件]</span> · <b>表</b>', '[文件] · 表'],
    ['<pagebreak/>x', 'x'],
  ])('shows %s as %s, the model\'s field tags as chips', (html, text) => {
    expect(shown(html)).toBe(text);
  });
});
