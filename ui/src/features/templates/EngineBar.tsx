// The template engine tab's toolbar: recognise again, add a field, open the document in the
// local program, the model's help, the two
// marking modes, the sheet shown, extract, fill, save as a template and import into the library.
import type { ReactNode } from 'react';

export type MarkMode = 'placeholder' | 'highlight';
export const ALL_SHEETS = '';

export function EngineBar(props: {
  recognizing: boolean;
  working: boolean;
  aiAssist: boolean;
  mode: MarkMode;
  sheet: string;
  sheetNames: string[];
  onRecognize: () => void;
  onAddField: () => void;
  // Absent for a tab that does not know its stored file (one kept from an older session).
  onOpenLocal?: () => void;
  onToggleAiAssist: () => void;
  onMode: (mode: MarkMode) => void;
  onSheet: (name: string) => void;
  onExtract: () => void;
  onFill: () => void;
  onSave: () => void;
  onImportToLibrary: () => void;
}) {
  const { recognizing, working, aiAssist, mode, sheetNames } = props;
  const modeButton = (m: MarkMode, label: ReactNode) => (
    <button type="button" className={`tm-button${mode === m ? ' tm-primary' : ''}`} onClick={() => props.onMode(m)}>
      {label}
    </button>
  );
  return (
    <div className="tm-engine-bar">
      <button type="button" className="tm-button" disabled={recognizing} onClick={props.onRecognize}>
        {recognizing ? '识别中...' : '🔄 重新识别'}
      </button>
      <button type="button" className="tm-button" onClick={props.onAddField}>
        ➕ 新增字段
      </button>
      <button type="button" className="tm-button" disabled={!props.onOpenLocal} onClick={props.onOpenLocal} data-testid="template-open-local">
        📄 用本机程序打开
      </button>
      <button type="button" className={`tm-button${aiAssist ? ' tm-primary' : ''}`} aria-pressed={aiAssist} onClick={props.onToggleAiAssist} data-testid="template-ai-assist">
        🤖 AI 辅助识别
      </button>
      {modeButton('placeholder', '📝 占位符')}
      {modeButton('highlight', '🎨 高亮')}
      {sheetNames.length > 1 && (
        <label>
          📑 工作表:{' '}
          <select value={props.sheet} onChange={(e) => props.onSheet(e.target.value)}>
            <option value={ALL_SHEETS}>{`全部（${sheetNames.length}）`}</option>
            {sheetNames.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        </label>
      )}
      <button type="button" className="tm-button" disabled={recognizing || working} onClick={props.onExtract}>
        AI 提取
      </button>
      <button type="button" className="tm-button" disabled={recognizing || working} onClick={props.onFill}>
        填入
      </button>
      <button type="button" className="tm-button" disabled={recognizing} onClick={props.onSave} data-testid="template-save">
        💾 保存模板
      </button>
      <button type="button" className="tm-button" title="将当前文件导入模板库" onClick={props.onImportToLibrary}>
        📥 导入模板库
      </button>
      <span className="tm-muted tm-small">
        <kbd className="tm-kbd">Alt</kbd>+点击 = 待填位置 <kbd className="tm-kbd">Ctrl</kbd>+点击 = 语义标签 （支持按住多选）
      </span>
    </div>
  );
}
