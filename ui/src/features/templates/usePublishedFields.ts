// Publishes the engine tab's fields to the field panel of the right pane, which acts on them
// through the tab's actions (the latest closures always answer); cleared when the tab goes.
import { useEffect, useRef } from 'react';
import { clearTemplateFields, publishTemplateFields, type TemplateActions, type ViewTableBlock } from './engine';
import type { RecognitionState } from './useRecognition';

export function usePublishedFields(
  file: { filePath: string; fileName: string },
  recognition: RecognitionState,
  view: { sheet: string; sheetNames: string[]; tableBlocks: ViewTableBlock[] },
  actions: TemplateActions,
) {
  const { filePath, fileName } = file;
  const { fields, selected, recognizing, rec } = recognition;
  const actionsRef = useRef<TemplateActions | null>(null);
  actionsRef.current = actions;
  useEffect(() => {
    const proxy: TemplateActions = {
      recognize: () => actionsRef.current?.recognize(),
      saveTemplate: () => actionsRef.current?.saveTemplate(),
      importToLibrary: () => actionsRef.current?.importToLibrary(),
      updateField: (id, patch) => actionsRef.current?.updateField(id, patch),
      deleteField: (id) => actionsRef.current?.deleteField(id),
      reorderFields: (from, to) => actionsRef.current?.reorderFields(from, to),
      locateField: (id) => actionsRef.current?.locateField(id),
      locateBlock: (id) => actionsRef.current?.locateBlock(id),
      switchSheet: (name) => actionsRef.current?.switchSheet(name),
    };
    publishTemplateFields({
      filePath,
      fileName,
      fields,
      sheetNames: view.sheetNames,
      tableBlocks: view.tableBlocks,
      currentSheet: view.sheet,
      selectedId: selected,
      status: recognizing ? 'recognizing' : 'idle',
      updatedAt: Date.now(),
      actions: proxy,
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fields, view.sheet, selected, recognizing, rec]);
  useEffect(() => () => clearTemplateFields(filePath), [filePath]);
}
