// The print header or footer of a data table as three editable sections with a small format bar.
import { useEffect, useRef, useState } from 'react';
import { showAlert } from '../../../lib/notices';
import * as api from '../api';
import type { HeaderFooter } from '../types';
import { chipHtml, DYNAMIC_FIELDS, EMPTY_HEADER_FOOTER, emptySectionText, FONT_SIZES, FONTS, HeaderFooterSaver, sectionWithChips, type Section } from './headerFooter';

const ROWS: Record<'header' | 'footer', Section[]> = {
  header: ['headerLeft', 'headerCenter', 'headerRight'],
  footer: ['footerLeft', 'footerCenter', 'footerRight'],
};

function SectionEditor(props: { section: Section; html: string; editable: boolean; onChange: (html: string) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState(false);
  useEffect(() => {
    const shown = sectionWithChips(props.html);
    if (ref.current && !focused && ref.current.innerHTML !== shown) ref.current.innerHTML = shown;
  }, [props.html, focused]);
  const align = props.section.endsWith('Left') ? 'left' : props.section.endsWith('Right') ? 'right' : 'center';
  return (
    <div
      ref={ref}
      className="dt-hf-section"
      style={{ textAlign: align }}
      contentEditable={props.editable}
      suppressContentEditableWarning
      data-empty={emptySectionText(props.section)}
      data-testid={`hf-${props.section}`}
      onFocus={() => setFocused(true)}
      onBlur={() => setFocused(false)}
      onInput={(e) => props.onChange((e.target as HTMLDivElement).innerHTML)}
    />
  );
}

const exec = (command: string, value?: string) => document.execCommand(command, false, value);

export function useHeaderFooter(resourceId: string) {
  const [record, setRecord] = useState<HeaderFooter>(EMPTY_HEADER_FOOTER);
  const saver = useRef<HeaderFooterSaver | null>(null);
  useEffect(() => {
    let live = true;
    const s = new HeaderFooterSaver(EMPTY_HEADER_FOOTER, (r) => api.updateDataTableHeaderFooter(resourceId, r), (m) => showAlert(m, { kind: 'error' }));
    saver.current = s;
    api.getDataTableHeaderFooter(resourceId).then(
      (r) => {
        if (!live || !r) return;
        s.record = { ...EMPTY_HEADER_FOOTER, ...r };
        setRecord(s.record);
      },
      (e) => console.warn('[DataTableView] get_data_table_header_footer failed:', e),
    );
    return () => {
      live = false;
      s.dispose();
    };
  }, [resourceId]);
  const edit = (section: Section, html: string) => {
    saver.current?.edit(section, html);
    if (saver.current) setRecord(saver.current.record);
  };
  // Replaces the whole record and saves it at once (the workbook import's proposal).
  const replaceNow = async (next: HeaderFooter) => {
    if (saver.current) saver.current.record = next;
    setRecord(next);
    try {
      await api.updateDataTableHeaderFooter(resourceId, next);
    } catch (error) {
      console.warn('更新页眉页脚失败(数据已导入):', error);
    }
  };
  return { record, edit, replaceNow };
}

export function HeaderFooterBar(props: { kind: 'header' | 'footer'; record: HeaderFooter; editable: boolean; onEdit: (s: Section, html: string) => void }) {
  return (
    <div className={`dt-hf dt-hf-${props.kind}`}>
      {props.editable && (
        <div className="dt-hf-tools" onMouseDown={(e) => e.preventDefault()}>
          <button type="button" title="粗体" onClick={() => exec('bold')}><b>B</b></button>
          <button type="button" title="斜体" onClick={() => exec('italic')}><i>I</i></button>
          <button type="button" title="下划线" onClick={() => exec('underline')}><u>U</u></button>
          <select title="字体" onChange={(e) => exec('fontName', e.target.value)} defaultValue="">
            {FONTS.map((f) => <option key={f.value} value={f.value}>{f.label}</option>)}
          </select>
          <select title="字号" onChange={(e) => exec('fontSize', e.target.value)} defaultValue="">
            <option value="" disabled>字号</option>
            {FONT_SIZES.map(([v, pt]) => <option key={v} value={v}>{pt}pt</option>)}
          </select>
          <button type="button" title="左对齐" onClick={() => exec('justifyLeft')}>⇤</button>
          <button type="button" title="居中" onClick={() => exec('justifyCenter')}>↔</button>
          <button type="button" title="右对齐" onClick={() => exec('justifyRight')}>⇥</button>
          {DYNAMIC_FIELDS.map((f) => (
            <button key={f.tag} type="button" className="dt-chip" title={f.description} onClick={() => exec('insertHTML', chipHtml(f.tag))}>
              [{f.label}]
            </button>
          ))}
        </div>
      )}
      <div className="dt-hf-row">
        {ROWS[props.kind].map((s) => (
          <SectionEditor key={s} section={s} html={props.record[s]} editable={props.editable} onChange={(html) => props.onEdit(s, html)} />
        ))}
      </div>
    </div>
  );
}
