// Re-reading a table's structure from its workbook, offered both in the grid's mismatch bar and in
// the side panel's field editor: the same warning, call and failure text in both places.
import { useState } from 'react';
import { errorText } from '../../../lib/ipc';
import { confirmDialog, showAlert } from '../../../lib/notices';
import * as api from '../api';
import type { TableLocation } from '../types';
import { RE_RECOGNIZE_QUESTION } from './fieldEditing';

// `onDone` runs after a successful re-read (reload or announce); its failure reads as the re-read's.
export function ReRecognizeButton(props: { table: TableLocation; disabled?: boolean; onDone: () => unknown }) {
  const { table, onDone } = props;
  const [running, setRunning] = useState(false);
  const reRecognize = async () => {
    if (!table.relPath) return showAlert('缺少 relPath,无法重新识别', { kind: 'error' });
    if (!(await confirmDialog(RE_RECOGNIZE_QUESTION, { title: '重新识别', kind: 'warning' }))) return;
    setRunning(true);
    try {
      await api.reRecognizeDataTable(table);
      await onDone();
    } catch (error) {
      showAlert(`重新识别失败:${errorText(error)}`, { kind: 'error' });
    } finally {
      setRunning(false);
    }
  };
  return (
    <button type="button" className="tm-button" disabled={running || props.disabled} onClick={() => void reRecognize()}>
      {running ? '识别中...' : '🔄 重新识别'}
    </button>
  );
}
