// The table's name in the toolbar; a click edits it, Enter or leaving the box renames the workbook.
import { useState } from 'react';
import { errorText } from '../../../lib/ipc';
import { showAlert } from '../../../lib/notices';
import { raiseWindowEvent } from '../../../lib/ui';
import * as api from '../api';
import type { TableLocation } from '../types';

export function TitleEditor(props: { table: TableLocation; onRenamed: () => void }) {
  const base = props.table.fileName.replace(/\.xlsx$/i, '');
  const [name, setName] = useState(base);
  const [editing, setEditing] = useState(false);
  const [shown, setShown] = useState(base);
  const commit = async () => {
    setEditing(false);
    const trimmed = name.trim();
    if (!trimmed || trimmed === shown) return setName(shown);
    const newName = /\.xlsx$/i.test(trimmed) ? trimmed : `${trimmed}.xlsx`;
    try {
      await api.updateDataTableName(props.table, newName);
      setShown(newName.replace(/\.xlsx$/i, ''));
      props.onRenamed();
      raiseWindowEvent('velko-resource-renamed', { resourceId: props.table.resourceId, newName });
    } catch (error) {
      setName(shown);
      showAlert(`重命名失败:${errorText(error)}`, { kind: 'error' });
    }
  };
  if (!editing) {
    return (
      <span className="dt-title" title="点击重命名" onClick={() => setEditing(true)}>
        {shown}
      </span>
    );
  }
  return (
    <input
      autoFocus
      className="tm-input dt-title-input"
      value={name}
      onChange={(e) => setName(e.target.value)}
      onBlur={() => void commit()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') void commit();
        if (e.key === 'Escape') {
          setName(shown);
          setEditing(false);
        }
      }}
    />
  );
}
