// The recycle bin of one workspace: restore, purge chosen items, or empty it.
import { useEffect, useState } from 'react';
import { errorText, invokeCommand, type ResourceNode } from '../../../lib/ipc';
import { confirmDialog } from '../../../lib/notices';
import { Modal, useWindowEvent } from '../../../lib/ui';
import { recycledAge } from '../model/format';
import { explorerStore } from '../store';

export const RECYCLE_BIN_EVENT = 'velko-recycle-bin-open';

export function openRecycleBin(workspaceId: string): void {
  window.dispatchEvent(new CustomEvent(RECYCLE_BIN_EVENT, { detail: { workspaceId } }));
}

function RecycleBin(props: { workspaceId: string; onClose: () => void }) {
  const { workspaceId } = props;
  const [items, setItems] = useState<ResourceNode[] | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);

  const load = async () => {
    try {
      const list = await invokeCommand('list_deleted_resources', { workspaceId });
      setItems(Array.isArray(list) ? list : []);
    } catch (error) {
      console.warn('[recycle] list_deleted_resources failed:', errorText(error));
      setItems([]);
    }
  };
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId]);

  const run = async (work: () => Promise<unknown>, what: string) => {
    setBusy(true);
    try {
      await work();
      await explorerStore.refreshContainer(workspaceId);
      await load();
      setChosen(new Set());
    } catch (error) {
      console.warn(`[recycle] ${what} failed:`, errorText(error));
    } finally {
      setBusy(false);
    }
  };
  const ids = [...chosen];
  const list = items ?? [];
  const all = list.length > 0 && chosen.size === list.length;
  const k = chosen.size;
  const count = k > 0 ? ` (${k})` : '';

  const restore = () => run(() => invokeCommand('restore_resources', { workspaceId, resourceIds: ids }), 'restore_resources');
  const purge = async () => {
    const one = list.find((i) => i.id === ids[0]);
    const text = k === 1 && one ? `确定要永久删除「${one.name}」吗?此操作不可恢复。` : `确定要永久删除 ${k} 个项目吗?此操作不可恢复。`;
    if (!(await confirmDialog(text, { title: '永久删除', kind: 'danger' }))) return;
    await run(() => invokeCommand('purge_resources', { workspaceId, resourceIds: ids }), 'purge_resources');
  };
  const empty = async () => {
    if (!(await confirmDialog(`确定要清空回收站吗?共 ${list.length} 个项目将被永久删除,此操作不可恢复。`, { title: '清空回收站', kind: 'danger' }))) return;
    await run(() => invokeCommand('purge_all_deleted', { workspaceId }), 'purge_all_deleted');
  };
  const toggle = (id: string) =>
    setChosen((c) => {
      const next = new Set(c);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <Modal
      title={
        <>
          回收站 {list.length > 0 && <span className="tm-muted tm-small">{list.length} 个项目</span>}
        </>
      }
      onClose={props.onClose}
      width={560}
      testId="recycle-bin"
    >
      <div className="tm-row">
        <button type="button" className="tm-button" disabled={busy || list.length === 0} onClick={() => setChosen(all ? new Set() : new Set(list.map((i) => i.id)))}>
          {all ? '取消全选' : '全选'}
        </button>
        <button type="button" className="tm-button" disabled={busy || k === 0} onClick={() => void restore()}>
          还原{count}
        </button>
        <button type="button" className="tm-button tm-danger" disabled={busy || k === 0} onClick={() => void purge()}>
          永久删除{count}
        </button>
        <div className="tm-grow" />
        <button type="button" className="tm-button" disabled={busy || list.length === 0} onClick={() => void empty()}>
          清空
        </button>
      </div>
      {items === null ? (
        <div className="tm-muted">加载中...</div>
      ) : list.length === 0 ? (
        <div className="tm-center-fill tm-empty tm-recycle-empty">回收站是空的</div>
      ) : (
        <div className="tm-recycle-list">
          {list.map((i) => (
            <label key={i.id} className="tm-recycle-row" data-testid="recycle-row">
              <input type="checkbox" checked={chosen.has(i.id)} onChange={() => toggle(i.id)} />
              <span>{i.type === 'folder' ? '📁' : '📄'}</span>
              <span className="tm-grow">{i.name}</span>
              {i.type === 'folder' && (i.childCount ?? 0) > 0 && <span className="tm-muted tm-small">{i.childCount} 项</span>}
              <span className="tm-muted tm-small">{recycledAge(i.updatedAt)}</span>
            </label>
          ))}
        </div>
      )}
    </Modal>
  );
}

export function RecycleBinHost() {
  const [workspaceId, setWorkspaceId] = useState<string | null>(null);
  const [opened, setOpened] = useState(0);
  useWindowEvent<{ workspaceId?: string }>(RECYCLE_BIN_EVENT, (d) => {
    if (!d?.workspaceId) return;
    setWorkspaceId(d.workspaceId);
    setOpened((n) => n + 1);
  });
  if (!workspaceId) return null;
  return <RecycleBin key={opened} workspaceId={workspaceId} onClose={() => setWorkspaceId(null)} />;
}
