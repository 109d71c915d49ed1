// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clearTemplateFields, publishTemplateFields, type TemplateActions, type ViewTableBlock } from './engine';
import type { TemplateField } from './fields';
import { TemplateFieldPanel } from './TemplateFieldPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const field: TemplateField = {
  id: 'fld_001',
  name: '标准值',
  semantic: '横向配对 (A5)',
  semanticPath: '外观/标准值',
  itemKey: '标准值',
  location: { addr: 'B5', row: 5, col: 2, sheetName: 'S' },
  fieldType: 'text',
  required: false,
  confidence: 0.98,
  valueSource: 'algorithmic',
  value: '',
};

const block: ViewTableBlock = {
  id: 'tbl_001',
  sheet: 'S',
  range: 'B5:D6',
  rowLabels: ['外观', ''],
  columnLabels: ['标准值', '实测值'],
  cells: [
    [true, true, false],
    [true, false, true],
  ],
  fieldCount: 4,
  confidence: 0.62,
};

const located: string[] = [];
const actions = { locateBlock: (id: string) => located.push(id) } as unknown as TemplateActions;
const q = (id: string) => document.querySelector(`[data-testid="${id}"]`);
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label)!;
const click = (el: Element) => act(async () => void (el as HTMLElement).click());
let unmount: () => void;

beforeEach(async () => {
  located.length = 0;
  const root = createRoot(document.body.appendChild(document.createElement('div')));
  unmount = () => root.unmount();
  await act(async () => root.render(<TemplateFieldPanel />));
  await act(async () =>
    publishTemplateFields({ filePath: '/f.xlsx', fileName: 'f.xlsx', fields: [field], sheetNames: ['S'], tableBlocks: [block], currentSheet: '', selectedId: '', status: 'idle', updatedAt: 1, actions }),
  );
});
afterEach(async () => {
  await act(async () => clearTemplateFields('/f.xlsx'));
  await act(async () => unmount());
  document.body.innerHTML = '';
});

describe('the table blocks of the field panel', () => {
  it('a card opens on its first click and closes on the next; its matrix names unlabelled rows and columns', async () => {
    const card = q('template-table-block')!;
    expect(q('template-table-blocks')!.textContent).toContain('📊 表格块聚合 · 1 个');
    expect(card.textContent).toBe('表格块 tbl_0012 × 3 = 4 字段🎯');
    await click(card);
    expect(card.textContent).toContain('📍 S!B5:D6');
    const percent = [...card.querySelectorAll('span')].find((s) => s.textContent === '62%') as HTMLElement;
    expect(percent.style.color).toBe('rgb(250, 173, 20)');
    expect([...card.querySelectorAll('thead th')].map((th) => th.textContent)).toEqual(['', '标准值', '实测值', '列3']);
    expect([...card.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((c) => c.getAttribute('title') ?? c.textContent))).toEqual([
      ['外观', '外观 - 标准值', '外观 - 实测值', '外观 - 列3'],
      ['行2', '行2 - 标准值', '行2 - 实测值', '行2 - 列3'],
    ]);
    expect([...card.querySelectorAll('tbody td')].map((td) => td.textContent).join('')).toBe('●●○●○●');
    // A dot keeps the card open.
    await click(card.querySelector('tbody td')!);
    expect(card.querySelector('table')).not.toBeNull();
    await click(card);
    expect(card.querySelector('table')).toBeNull();
  });

  it('🎯 locates the block without opening it; × hides the blocks until "显示表格块"', async () => {
    await click(button('🎯'));
    expect(located).toEqual(['tbl_001']);
    expect(q('template-table-block')!.querySelector('table')).toBeNull();
    await click(button('×'));
    expect(q('template-table-blocks')).toBeNull();
    await click(button('显示表格块'));
    expect(q('template-table-blocks')).not.toBeNull();
  });
});
