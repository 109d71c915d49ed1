// The explorer's file-template dialogs: choosing the library a file is saved into, and making a
// new file in a folder from a template.
import { useEffect, useState } from 'react';
import { errorText, type ResourceNode } from '../../lib/ipc';
import { showAlert } from '../../lib/notices';
import { Slot, useStore } from '../../lib/store';
import { Modal } from '../../lib/ui';
import { createTemplateLibrary, explorerStore, supplyMenuActions, useExplorer } from '../explorer';
import { instantiateFileTemplate, saveFileAsTemplate } from './flows';
import { listTemplates, type FileTemplate } from './store';
import './templates.css';

type Dialog =
  | { kind: 'library'; resolve: (libraryId: string | null) => void }
  | { kind: 'instantiate'; workspaceId: string; folder: ResourceNode };

const dialogs = new Slot<Dialog | null>(null);

export function chooseTemplateLibrary(): Promise<string | null> {
  return new Promise((resolve) =>
    dialogs.set({
      kind: 'library',
      resolve: (id) => {
        dialogs.set(null);
        resolve(id);
      },
    }),
  );
}

async function saveFromExplorer(workspaceId: string, node: ResourceNode): Promise<void> {
  const libraryId = await chooseTemplateLibrary();
  if (!libraryId) return;
  const message = await saveFileAsTemplate(workspaceId, node, libraryId);
  if (message.startsWith('✅')) await explorerStore.refreshContainer(libraryId);
  showAlert(message, { kind: message.startsWith('✅') ? 'info' : 'error' });
}

function LibraryPicker({ d }: { d: Extract<Dialog, { kind: 'library' }> }) {
  const { libraries } = useExplorer();
  return (
    <Modal
      title="选择模板库"
      onClose={() => d.resolve(null)}
      testId="template-library-picker"
      footer={
        <>
          <button type="button" className="tm-button" onClick={() => void createTemplateLibrary()}>
            ➕ 新建模板库
          </button>
          <button type="button" className="tm-button" onClick={() => d.resolve(null)}>
            取消
          </button>
        </>
      }
    >
      <div>请选择模板要存入的模板库。每个模板必须归属到一个模板库。</div>
      {libraries.length === 0 ? (
        <div className="tm-muted">暂无模板库,请先点击下方「➕ 新建模板库」创建一个</div>
      ) : (
        <div className="tm-template-list">
          {libraries.map((lib) => (
            <button type="button" key={lib.id} className="tm-template-row" onClick={() => d.resolve(lib.id)}>
              <span>{lib.locked ? '🔒' : '📚'}</span>
              <span className="tm-template-name">{lib.name}</span>
              {lib.locked && <span className="tm-muted">系统默认</span>}
              {lib.description && <span className="tm-muted tm-small">{lib.description}</span>}
            </button>
          ))}
        </div>
      )}
    </Modal>
  );
}

function InstantiateDialog({ d }: { d: Extract<Dialog, { kind: 'instantiate' }> }) {
  const [templates, setTemplates] = useState<FileTemplate[] | null>(null);
  const [loadError, setLoadError] = useState('');
  const [chosen, setChosen] = useState<string>('');
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const close = () => dialogs.set(null);

  useEffect(() => {
    listTemplates().then(
      (list) => {
        setTemplates(list);
        if (list[0]) {
          setChosen(list[0].id);
          setName(list[0].sourceFileName);
        }
      },
      (e) => setLoadError(`加载文件模板列表失败: ${errorText(e)}`),
    );
  }, []);

  const selected = templates?.find((t) => t.id === chosen);
  const create = async () => {
    if (!selected) return setError('请选择一个模板');
    if (!name.trim()) return setError('请输入新文件名');
    setError('');
    setBusy(true);
    try {
      const done = await instantiateFileTemplate(selected.id, { workspaceId: d.workspaceId, folderId: d.folder.id }, name.trim());
      await explorerStore.refreshContainer(d.workspaceId);
      close();
      showAlert(done.detail ? `${done.message}\n${done.detail}` : done.message, { kind: done.detail ? 'warning' : 'info' });
    } catch (e) {
      setError(`引用文件模板失败: ${errorText(e)}`);
      setBusy(false);
    }
  };

  return (
    <Modal
      title={`📄 引用文件模板 → ${d.folder.name}`}
      onClose={close}
      width={520}
      testId="file-template-dialog"
      footer={
        <>
          <button type="button" className="tm-button" onClick={close}>
            取消
          </button>
          <button type="button" className="tm-button tm-primary" disabled={busy || !templates?.length} onClick={() => void create()}>
            {busy ? '创建中...' : '创建'}
          </button>
        </>
      }
    >
      {loadError ? (
        <div className="tm-error-text">{loadError}</div>
      ) : templates === null ? (
        <div className="tm-muted">加载模板列表...</div>
      ) : templates.length === 0 ? (
        <div className="tm-muted">
          <div>暂无文件模板。</div>
          <div>请先在模板引擎中识别文件并「保存为模板」。</div>
        </div>
      ) : (
        <>
          <div className="tm-template-list">
            {templates.map((t) => (
              <button
                type="button"
                key={t.id}
                className={`tm-template-row${t.id === chosen ? ' tm-selected' : ''}`}
                onClick={() => {
                  setChosen(t.id);
                  setName(t.sourceFileName);
                }}
              >
                <span className="tm-template-name">{t.name}</span>
                <span className="tm-muted tm-small">{`${t.sourceDocType} · ${t.fields.length} 个字段 · 用过 ${t.useCount ?? 0} 次`}</span>
              </button>
            ))}
          </div>
          {selected && (
            <div className="tm-template-details" data-testid="file-template-details">
              {selected.description && <div>{selected.description}</div>}
              <div>源文件: {selected.sourceFileName}</div>
              <div>字段数: {selected.fields.length}</div>
              <div>标签: {(selected.summary?.tags ?? []).join(', ')}</div>
            </div>
          )}
          <label className="tm-template-field">
            新文件名
            <input className="tm-input" placeholder="输入新文件名" value={name} onChange={(e) => setName(e.target.value)} data-testid="file-template-name" />
          </label>
        </>
      )}
      {error && <div className="tm-error-text">{error}</div>}
    </Modal>
  );
}

// Mounted once with the workbench: supplies the explorer's template entries and shows the dialog.
export function TemplateDialogs() {
  const d = useStore(dialogs);
  useEffect(
    () =>
      supplyMenuActions({
        saveFileAsTemplate: (workspaceId, node) => void saveFromExplorer(workspaceId, node),
        referenceFileTemplate: (workspaceId, folder) => dialogs.set({ kind: 'instantiate', workspaceId, folder }),
      }),
    [],
  );
  if (!d) return null;
  return d.kind === 'library' ? <LibraryPicker d={d} /> : <InstantiateDialog d={d} />;
}
