// The choice for files that already have rows in the table: keep them, extract again, read the
// file again, or decide file by file. Escape or a click outside cancels.
import { useEffect, useRef, useState } from 'react';
import { Modal, useWindowEvent } from '../../../lib/ui';
import { DUPLICATE_DECISION_EVENT, type DuplicateAnswer, type DuplicateFile } from './fileDrop';

interface Request {
  files: DuplicateFile[];
  resolve: (answer: DuplicateAnswer) => void;
}

// Shows the dialog (through its host) and answers the user's choice.
export function askDuplicateDecision(files: DuplicateFile[]): Promise<DuplicateAnswer> {
  return new Promise((resolve) => {
    window.dispatchEvent(new CustomEvent(DUPLICATE_DECISION_EVENT, { detail: { files, resolve } }));
  });
}

function timeText(iso: string | null): string {
  if (!iso) return '时间未知';
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '时间未知' : d.toLocaleString();
}

export function duplicateDialogText(files: DuplicateFile[]): { title: string; lead: string; lines: string[] } {
  if (files.length === 1) {
    const f = files[0];
    return {
      title: '该文件已有提取结果',
      lead: `“${f.fileName}”于 ${timeText(f.lastExtractedAt)} 写入 ${f.rowCount} 行。${f.hashChanged ? '文件内容已发生变化。' : '文件内容未发生变化。'}`,
      lines: [],
    };
  }
  const rows = files.reduce((n, f) => n + f.rowCount, 0);
  const changed = files.filter((f) => f.hashChanged).length;
  return {
    title: `检测到 ${files.length} 个已有结果的文件`,
    lead: `已有结果共 ${rows} 行${changed > 0 ? `，其中 ${changed} 个文件内容已更新` : ''}。请选择本批次处理方式。`,
    lines: files.map((f) => `${f.fileName} ${f.rowCount} 行 · ${f.hashChanged ? '内容已更新' : '内容未变'}`),
  };
}

interface Choice {
  answer: DuplicateAnswer;
  label: string;
  note?: string;
}

export function duplicateChoices(files: DuplicateFile[]): Choice[] {
  const one = files.length === 1;
  return [
    { answer: 'reuse', label: '使用已有结果', note: '不新增数据，也不消耗重新识别时间。' },
    { answer: 'reextract', label: '重新抽取并替换（推荐）', note: '使用当前表头和字段规则重新结构化；新结果准备好后再替换旧行。' },
    one
      ? { answer: 'rerecognize', label: '从文件重新识别', note: '重新执行原生解析、OCR 或视觉识别，适合原始读取结果有误。' }
      : { answer: 'review', label: '逐个选择', note: '仅在本批次处理方式不一致时逐个确认。' },
    { answer: 'cancel', label: '取消' },
  ];
}

function DuplicateDecisionDialog(props: Request) {
  const text = duplicateDialogText(props.files);
  const focus: DuplicateAnswer = props.files.length === 1 && props.files[0].hashChanged ? 'rerecognize' : 'reextract';
  const focused = useRef<HTMLButtonElement>(null);
  useEffect(() => focused.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && props.resolve('cancel');
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props]);
  return (
    <Modal title={text.title} onClose={() => props.resolve('cancel')} testId="dt-duplicate-decision">
      <p>{text.lead}</p>
      {text.lines.length > 0 && (
        <ul>
          {text.lines.map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
      )}
      <div className="dt-choices">
        {duplicateChoices(props.files).map((c) => (
          <button key={c.answer} type="button" className="tm-button dt-choice" ref={c.answer === focus ? focused : undefined} onClick={() => props.resolve(c.answer)}>
            <strong>{c.label}</strong>
            {c.note && <span className="tm-muted tm-small">{c.note}</span>}
          </button>
        ))}
      </div>
    </Modal>
  );
}

// Mounted once in the window: one request at a time.
export function DuplicateDecisionHost() {
  const [request, setRequest] = useState<Request | null>(null);
  useWindowEvent<Request>(DUPLICATE_DECISION_EVENT, (d) => {
    if (!d || !Array.isArray(d.files) || typeof d.resolve !== 'function') return;
    setRequest({
      files: d.files,
      resolve: (answer) => {
        setRequest(null);
        d.resolve(answer);
      },
    });
  });
  return request ? <DuplicateDecisionDialog {...request} /> : null;
}
