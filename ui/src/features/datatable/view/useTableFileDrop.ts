// Files dropped from the tree onto the grid of the table in sight (other open tables stay hidden
// and ignore the drop): each batch is read into rows or handed to the assistant, one at a time;
// and a row's re-extraction from its source file.
import { useState, type RefObject } from 'react';
import { confirmDialog, showAlert, showToast } from '../../../lib/notices';
import { useWindowEvent } from '../../../lib/ui';
import { handToAssistant } from '../../assistant/handover/intents';
import { MOUSE_DROP_EVENT } from '../../explorer/transfers/drag';
import type { RowSource, TableLocation } from '../types';
import { askDuplicateDecision } from './DuplicateDecisionDialog';
import { DROP_ZONE_KIND, dropFilesOnTable, reextractSource, type DroppedFile, type ExtractIntent } from './fileDrop';
import type { TableSession } from './tableSession';

// Queues an extraction for the workspace's assistant panel and brings the panel into view.
function sendToAssistant(intent: ExtractIntent): void {
  handToAssistant({ workspaceId: intent.workspaceId, type: intent.type, payload: intent.payload, presentation: intent.presentation });
}

type DropDetail = { kind?: string; workspaceId?: string; source?: { nodes?: DroppedFile[]; sourceWorkspaceId?: string } };

export function useTableFileDrop(table: TableLocation, session: TableSession, multimodal: boolean, grid: RefObject<HTMLDivElement | null>) {
  const [extracting, setExtracting] = useState(false);
  const [sentToAssistant, setSentToAssistant] = useState(false);

  useWindowEvent<DropDetail>(MOUSE_DROP_EVENT, (d) => {
    if (d?.kind !== DROP_ZONE_KIND || (d.workspaceId && d.workspaceId !== table.workspaceId)) return;
    const shown = grid.current;
    if (!shown || shown.getClientRects().length === 0) return;
    if (extracting) return showToast('⚠️ 正在处理上一批文件,请稍候...', 'warning');
    setExtracting(true);
    void dropFilesOnTable(d.source?.nodes ?? [], table, session.state.meta, multimodal, {
      alert: (message, title) => showAlert(message, { title, kind: title ? 'warning' : 'error' }),
      notify: (message, kind) => showToast(message, kind),
      decide: askDuplicateDecision,
      sendIntent: (intent) => {
        setSentToAssistant(true);
        sendToAssistant(intent);
      },
      reload: () => session.load(),
    }).finally(() => setExtracting(false));
  });

  const reextract = (source: RowSource | null | undefined) => {
    if (!source) return;
    void reextractSource(source, table, session.state.meta, multimodal, {
      confirm: (message, title) => confirmDialog(message, { title, kind: 'warning' }),
      notify: (message, kind) => showToast(message, kind),
      sendIntent: sendToAssistant,
    });
  };

  return { extracting, sentToAssistant, reextract };
}
