// @vitest-environment jsdom
import { act, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage } from '../../testing/memoryStorage';
import { correctionsOf, forgetCorrections } from '../fill-positions/corrections';
import type { TemplateField } from './fields';
import { HtmlPreview } from './HtmlPreview';
import { parsePreviewHtml } from './htmlPreview';
import { useCellFlash, useCellMarking } from './useCellMarking';
import type { RecognitionState } from './useRecognition';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const FILE = '/库/合同.docx';
const PAGE = '<html><body><table><tr><td><p>工程名称：</p></td><td><p></p></td></tr><tr><td><p>合同金额</p></td><td><p></p></td></tr><tr><td><p>备注</p></td><td><p></p></td></tr></table></body></html>';
const cell = (r: number, c: number) => `/body/tbl[1]/tr[${r}]/tc[${c}]`;

const recognised = (name: string, addr: string, confidence: number): TemplateField => ({
  id: `fld_${name}`,
  name,
  semantic: '',
  semanticPath: name,
  itemKey: name,
  location: { addr, row: 0, col: 1, tableIndex: 0 },
  fieldType: 'text',
  required: false,
  confidence,
  valueSource: 'algorithmic',
  value: '',
});

let shown: { fields: TemplateField[]; selected: string } = { fields: [], selected: '' };

// The engine's preview with the pointer's marking, over a working list of fields.
function Preview(props: { initial: TemplateField[] }) {
  const [fields, setFields] = useState(props.initial);
  const [selected, setSelected] = useState('');
  const { flash, flashCell } = useCellFlash();
  const grid = useRef<HTMLDivElement>(null);
  const recognition = { fields, setFields, selected, setSelected, setNotice: () => {} } as unknown as RecognitionState;
  const onCell = useCellMarking(FILE, recognition, flashCell);
  shown = { fields, selected };
  return <HtmlPreview blocks={parsePreviewHtml(PAGE)} fields={fields} selected={selected} flash={flash} gridRef={grid} onCell={onCell} />;
}

const td = (addr: string) => document.querySelector(`td[data-addr="${addr}"]`) as HTMLElement;
let unmount: () => void;

beforeEach(async () => {
  installMemoryStorage();
  forgetCorrections();
  const root = createRoot(document.body.appendChild(document.createElement('div')));
  unmount = () => root.unmount();
  await act(async () => root.render(<Preview initial={[recognised('工程名称', cell(1, 2), 0.9), recognised('合同金额', cell(2, 2), 0.6)]} />));
});
afterEach(async () => {
  await act(async () => unmount());
  document.body.innerHTML = '';
});

describe("a Word document's marked preview", () => {
  it('tints the cells of fields by confidence and says what a click on each cell does', () => {
    expect([td(cell(1, 2)).className.trim(), td(cell(2, 2)).className.trim(), td(cell(1, 1)).className.trim()]).toEqual(['tm-cell-field', 'tm-cell-field tm-low', '']);
    expect(td(cell(1, 2)).title).toBe(`工程名称 (${cell(1, 2)}) — 置信度 90%，点击选中此字段`);
    expect(td(cell(1, 1)).title).toBe(`${cell(1, 1)} — 文本: 工程名称：，点击添加为待填字段`);
    expect(td(cell(3, 2)).title).toBe(`${cell(3, 2)} — 空单元格，点击添加为待填字段`);
  });

  it('a click on a marked cell selects its field; on an unmarked one adds a field named by its label and remembers it', async () => {
    await act(async () => td(cell(2, 2)).click());
    expect([shown.selected, shown.fields.length]).toEqual(['fld_合同金额', 2]);
    expect(td(cell(2, 2)).className).toContain('tm-cell-selected');

    await act(async () => td(cell(3, 2)).click());
    const added = shown.fields[2];
    expect([added.name, added.location.addr, added.valueSource, added.confidence, shown.selected]).toEqual(['备注', cell(3, 2), 'manual', 1, added.id]);
    expect(td(cell(3, 2)).className).toContain('tm-cell-field tm-manual');
    expect(correctionsOf(FILE).map((c) => [c.type, c.coords.addr, c.newKey, c.source, c.reason])).toEqual([['add_mapping', cell(3, 2), '备注', 'manual_alt_click', 'Alt+点击手动标记为待填位置']]);

    // Clicked again, the new field is only selected.
    await act(async () => td(cell(3, 2)).click());
    expect(shown.fields).toHaveLength(3);
  });

  it('Ctrl+click gives the selected field the cell text as its semantic label', async () => {
    await act(async () => td(cell(1, 2)).click());
    await act(async () => td(cell(3, 1)).dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true })));
    expect(shown.fields[0]).toMatchObject({ semantic: '备注', itemKey: '备注', semanticPath: '工程名称/备注' });
    expect(shown.fields).toHaveLength(2);
  });
});

describe('a page the office tool could not give', () => {
  it('says so', async () => {
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    await act(async () => root.render(<HtmlPreview blocks={null} fields={[]} selected="" flash="" gridRef={{ current: null }} onCell={() => {}} />));
    expect(document.body.textContent).toContain('HTML 加载失败');
    await act(async () => root.unmount());
  });
});
