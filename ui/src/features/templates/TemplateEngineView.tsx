// The template engine tab: a form document with its fill-in fields marked, corrected with the
// pointer, and saved as a file template.
import { useRef, useState } from 'react';
import { explorerStore, MENU_OPEN_TEXTS, openInLocalApp } from '../explorer';
import type { CenterTab } from '../tabs';
import { manualField, moveItem, type TemplateActions } from './engine';
import { ALL_SHEETS, EngineBar, type MarkMode } from './EngineBar';
import { CSV_TEXT, docTypeOf, extensionOf } from './flows';
import { HtmlPreview } from './HtmlPreview';
import { NameDialog } from './NameDialog';
import { SheetPreview } from './SheetPreview';
import { useCellFlash, useCellMarking } from './useCellMarking';
import { usePublishedFields } from './usePublishedFields';
import { useRecognition } from './useRecognition';
import { useTemplateFlows } from './useTemplateFlows';
import './templates.css';

export function TemplateEngineView(props: { tab: CenterTab }) {
  const filePath = props.tab.templateFilePath ?? '';
  const fileName = props.tab.templateFileName || props.tab.title;
  const ext = extensionOf(filePath || fileName);
  const recognition = useRecognition(filePath, ext);
  const { rec, fields, setFields, recognizing, recognize, setSelected } = recognition;
  const [sheet, setSheet] = useState<string>(ALL_SHEETS);
  const [mode, setMode] = useState<MarkMode>('placeholder');
  const { flash, flashCell } = useCellFlash();
  const gridRef = useRef<HTMLDivElement>(null);
  const onCell = useCellMarking(filePath, recognition, flashCell);

  const sheetNames = rec?.sheets.map((s) => s.name) ?? [];
  const tableBlocks = rec?.tableBlocks ?? [];

  // Brings a cell of the preview into view (switching to its sheet when another one is shown).
  const showCell = (sheetName: string, addr: string) => {
    if (sheet !== ALL_SHEETS && sheetName !== sheet) setSheet(sheetName);
    flashCell(`${sheetName}!${addr}`, 1500);
    const within = sheetName ? `[data-sheet="${CSS.escape(sheetName)}"] ` : '';
    gridRef.current?.querySelector(`${within}td[data-addr="${CSS.escape(addr)}"]`)?.scrollIntoView({ block: 'nearest' });
  };

  const libraryId = explorerStore.container(props.tab.workspaceId)?.kind === 'library' ? props.tab.workspaceId : undefined;
  const flows = useTemplateFlows({ filePath, fileName, libraryId, docType: docTypeOf(filePath || fileName) }, recognition);
  // The document opens in the program the system has for it; what that program changes is read
  // back into the file's metadata.
  const { workspaceId, resourceId } = props.tab;
  const openLocal = workspaceId && resourceId ? () => void openInLocalApp(workspaceId, resourceId, MENU_OPEN_TEXTS) : undefined;

  const actions: TemplateActions = {
    recognize: () => void recognize(),
    saveTemplate: () => void flows.save(),
    importToLibrary: () => void flows.importToLibrary(),
    updateField: (id, patch) => setFields((list) => list.map((f) => (f.id === id ? { ...f, ...patch } : f))),
    deleteField: (id) => setFields((list) => list.filter((f) => f.id !== id)),
    reorderFields: (from, to) => setFields((list) => moveItem(list, from, to)),
    locateField: (id) => {
      const f = fields.find((x) => x.id === id);
      setSelected(id);
      if (f?.location.addr) showCell(f.location.sheetName ?? '', f.location.addr);
    },
    locateBlock: (id) => {
      const b = tableBlocks.find((x) => x.id === id);
      if (b) showCell(b.sheet, b.range.split(':')[0]);
    },
    switchSheet: (name) => setSheet(name),
  };
  usePublishedFields({ filePath, fileName }, recognition, { sheet, sheetNames, tableBlocks }, actions);

  if (ext === 'csv') return <div className="tm-center-fill tm-muted">{CSV_TEXT}</div>;

  const shownSheets = (rec?.sheets ?? []).filter((s) => sheet === ALL_SHEETS || s.name === sheet);
  const addField = () =>
    setFields((list) => [
      ...list,
      { ...manualField({ row: 0, col: 0, addr: '', text: `新字段_${list.length + 1}`, rowSpan: 1, colSpan: 1 }, sheet || sheetNames[0] || ''), notes: [] },
    ]);

  return (
    <div className="tm-engine" data-testid="template-engine">
      <EngineBar
        recognizing={recognizing}
        working={flows.working}
        aiAssist={recognition.aiAssist}
        mode={mode}
        sheet={sheet}
        sheetNames={sheetNames}
        onRecognize={() => void recognize()}
        onAddField={addField}
        onOpenLocal={openLocal}
        onToggleAiAssist={() => recognition.setAiAssist((on) => !on)}
        onMode={setMode}
        onSheet={setSheet}
        onExtract={() => void flows.extract()}
        onFill={() => void flows.fill()}
        onSave={() => void flows.save()}
        onImportToLibrary={() => void flows.importToLibrary()}
      />
      {rec && <div className="tm-engine-info">{rec.instructions}</div>}
      {recognition.error && <div className="tm-engine-error">{recognition.error}</div>}
      {recognition.notice && (
        <div className="tm-engine-info" onClick={() => recognition.setNotice('')}>
          {recognition.notice}
        </div>
      )}
      <div className="tm-engine-body">
        {rec && rec.html !== undefined ? (
          <HtmlPreview blocks={rec.html} fields={fields} selected={recognition.selected} flash={flash} gridRef={gridRef} onCell={onCell} />
        ) : (
          <SheetPreview
            sheets={shownSheets}
            fields={fields}
            selected={recognition.selected}
            flash={flash}
            mode={mode}
            placeholderTemplate={rec?.isPlaceholderTemplate ?? false}
            gridRef={gridRef}
            onCell={onCell}
          />
        )}
      </div>
      {flows.asking && <NameDialog proposed={flows.asking.proposed} onDone={flows.answerName} />}
    </div>
  );
}
