// The backup history of an office document ("velko-backup-history"): the .bak copies the core's
// edits leave, newest first, each one restorable after the core snapshots the current file.
import { useEffect, useRef, useState } from 'react';
import { errorText, invokeCommand } from '../../lib/ipc';
import { confirmDialog, showAlert } from '../../lib/notices';
import { Modal, useWindowEvent } from '../../lib/ui';
import './backups.css';
import { backupRows, formatBackupSize, formatBackupTime, isSnapshot, restoreQuestion, restoreReport, type BackupEntry } from './backupList';

export const BACKUP_HISTORY_EVENT = 'velko-backup-history';

export interface BackupHistoryRequest {
  workspaceId: string;
  resourceId: string;
  resourceName?: string;
}

type Listing = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; rows: BackupEntry[] };

function BackupHistory(props: BackupHistoryRequest & { onClose: () => void }) {
  const { workspaceId, resourceId } = props;
  const name = props.resourceName ?? '';
  const [listing, setListing] = useState<Listing>({ state: 'loading' });
  const [restoring, setRestoring] = useState<string | null>(null);
  // While the restore question is open, Escape answers it, not this dialog.
  const asking = useRef(false);

  const load = async () => {
    try {
      setListing({ state: 'ready', rows: backupRows(await invokeCommand('recovery_list_backups', { workspaceId, resourceId })) });
    } catch (error) {
      setListing({ state: 'failed', error: errorText(error) });
    }
  };
  useEffect(() => {
    setListing({ state: 'loading' });
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId, resourceId]);

  const close = () => {
    if (restoring === null && !asking.current) props.onClose();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const restore = async (b: BackupEntry) => {
    asking.current = true;
    const yes = await confirmDialog(restoreQuestion(name, b), { title: '回退到 .bak 备份', kind: 'warning' });
    asking.current = false;
    if (!yes) return;
    setRestoring(b.fileName);
    try {
      const reply = await invokeCommand('recovery_restore_backup', { params: { workspaceId, resourceId, backupFileName: b.fileName } });
      showAlert(restoreReport(b.fileName, reply), { title: '回退成功' });
      window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: { workspaceId, resourceId } }));
      await load();
    } catch (error) {
      showAlert(`回退失败: ${errorText(error)}`, { kind: 'error' });
    } finally {
      setRestoring(null);
    }
  };

  return (
    <Modal title={`备份历史 — ${name}`} onClose={close} width={760} testId="backup-history">
      <p className="tm-muted tm-small">fs_edit_office / fs_format_office 改前自动留的 .bak 列表。最新在最上。</p>
      {listing.state === 'loading' ? (
        <p className="tm-muted">加载备份列表中…</p>
      ) : listing.state === 'failed' ? (
        <p className="tm-error-text">加载备份列表失败: {listing.error}</p>
      ) : listing.rows.length === 0 ? (
        <div className="tm-backup-empty">
          <p>暂无备份记录</p>
          <p className="tm-muted tm-small">让 AI 用 fs_edit_office / fs_format_office 改这个文件后会自动生成 .bak,在这里能看到。</p>
        </div>
      ) : (
        <>
          <table className="tm-backup-table">
            <thead>
              <tr>
                <th>备份文件名</th>
                <th>大小</th>
                <th>修改时间</th>
                <th>操作</th>
              </tr>
            </thead>
            <tbody>
              {listing.rows.map((b) => (
                <tr key={b.fileName} data-testid="backup-row">
                  <td>
                    {b.fileName}
                    {isSnapshot(b.fileName) && <span className="tm-badge">pre-restore 快照</span>}
                  </td>
                  <td>{formatBackupSize(b.sizeBytes)}</td>
                  <td>{formatBackupTime(b.modifiedAt)}</td>
                  <td>
                    <button type="button" disabled={restoring !== null} title="把这个 .bak 拷回原文件;原文件先快照为 .pre-restore-*" onClick={() => void restore(b)}>
                      {restoring === b.fileName ? '回退中…' : '拷回此版本'}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <p className="tm-muted tm-small">共 {listing.rows.length} 个备份</p>
        </>
      )}
    </Modal>
  );
}

// Mounted once by the workbench: shows the history a file menu asked for.
export function BackupHistoryHost() {
  const [request, setRequest] = useState<BackupHistoryRequest | null>(null);
  useWindowEvent<Partial<BackupHistoryRequest> | null>(BACKUP_HISTORY_EVENT, (d) => {
    if (!d?.workspaceId || !d.resourceId) return;
    setRequest({ workspaceId: d.workspaceId, resourceId: d.resourceId, resourceName: d.resourceName });
  });
  if (!request) return null;
  return <BackupHistory key={`${request.workspaceId}/${request.resourceId}`} {...request} onClose={() => setRequest(null)} />;
}
