// The explorer's dialogs: name clashes at a target, creating and editing containers, the
// typed-name confirmation of deleting one, and the summary of rows cleaned with deleted files.
import { useEffect, useRef, useState } from 'react';
import { showAlert } from '../../../lib/notices';
import { isReplayedKey } from '../../../lib/replayedKeys';
import { Modal } from '../../../lib/ui';
import { useExplorerDialog } from '../hooks';
import { containerDescriber, generateContainerDescription } from './containerDescription';
import type { ExplorerDialog } from './dialogState';

const LISTED_CONFLICTS = 20;

function useEscape(onEscape: () => void, onCtrlEnter?: () => void): void {
  const ref = useRef({ onEscape, onCtrlEnter });
  ref.current = { onEscape, onCtrlEnter };
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (isReplayedKey(e)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        ref.current.onEscape();
      } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && ref.current.onCtrlEnter) {
        e.preventDefault();
        ref.current.onCtrlEnter();
      }
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, []);
}

function ConflictDialog({ d }: { d: Extract<ExplorerDialog, { kind: 'conflict' }> }) {
  const op = d.op === 'move' ? '移动' : '复制';
  const k = d.conflicts.length;
  useEscape(() => d.resolve('cancel'));
  return (
    <Modal
      title="同名冲突"
      onClose={() => d.resolve('cancel')}
      testId="conflict-dialog"
      footer={
        <>
          <button type="button" className="tm-button" onClick={() => d.resolve('cancel')}>
            取消
          </button>
          <button type="button" className="tm-button tm-danger" onClick={() => d.resolve('replace')}>
            替换
          </button>
          <button type="button" className="tm-button tm-primary" autoFocus onClick={() => d.resolve('rename')}>
            自动重命名
          </button>
        </>
      }
    >
      <div>{k < d.total ? `共要 ${op} ${d.total} 项,其中 ${k} 项与目标位置已有节点同名:` : `要 ${op} 的 ${k} 项与目标位置已有节点同名:`}</div>
      <ul className="tm-conflicts">
        {d.conflicts.slice(0, LISTED_CONFLICTS).map((c) => (
          <li key={c.sourceNode.id}>
            {c.sourceNode.type === 'folder' ? '📁' : '📄'} {c.sourceNode.name}
          </li>
        ))}
        {k > LISTED_CONFLICTS && <li className="tm-muted">…等 {k} 项</li>}
      </ul>
      <div className="tm-muted tm-small">自动重命名:为冲突项追加 (1)、(2) 后缀 · 替换:删除目标已有同名节点后再 {op}</div>
    </Modal>
  );
}

const HINT = {
  workspace: '创建后仅自己可见。需与其他成员协作时,请右键空间 →「共享…」发出邀请。',
  library: '模板库是管理文件模板、数据表模板和目录模板的容器。创建后可拖入文件或右键存为模板。',
};

function ContainerDialog({ d }: { d: Extract<ExplorerDialog, { kind: 'container' }> }) {
  const label = d.entity === 'workspace' ? '空间' : '模板库';
  const [name, setName] = useState(d.initial.name);
  const [description, setDescription] = useState(d.initial.description);
  const [generating, setGenerating] = useState(false);
  const ok = name.trim() !== '';
  const confirm = () => ok && d.resolve({ name: name.trim(), description: description.trim() });
  useEscape(() => d.resolve(null), confirm);
  const describer = containerDescriber();
  const generate = async () => {
    if (!describer || !ok) return;
    setGenerating(true);
    try {
      const outcome = await generateContainerDescription(describer, d.entity, name);
      if (outcome.ok) setDescription(outcome.text);
      else showAlert(outcome.message, { ...(outcome.title ? { title: outcome.title } : {}), kind: 'warning' });
    } finally {
      setGenerating(false);
    }
  };
  return (
    <Modal
      title={`${d.mode === 'create' ? '新建' : '编辑'}${label}`}
      onClose={() => d.resolve(null)}
      testId="container-dialog"
      footer={
        <>
          <button type="button" className="tm-button" onClick={() => d.resolve(null)}>
            取消
          </button>
          <button type="button" className="tm-button tm-primary" disabled={!ok} onClick={confirm}>
            {d.mode === 'create' ? '创建' : '保存'}
          </button>
        </>
      }
    >
      <div className="tm-muted tm-small">{HINT[d.entity]}</div>
      <label className="tm-setting">
        <span>{label}名称</span>
        <input className="tm-input" value={name} autoFocus onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="tm-setting">
        <span>{label}说明</span>
        <textarea className="tm-input" rows={4} value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
      {describer && (
        <button type="button" className="tm-button tm-small" title="AI辅助生成说明" disabled={!ok || generating} onClick={() => void generate()}>
          {generating ? '⏳ 生成中…' : '✨ AI 生成'}
        </button>
      )}
    </Modal>
  );
}

function DeleteContainerDialog({ d }: { d: Extract<ExplorerDialog, { kind: 'delete-container' }> }) {
  const [typed, setTyped] = useState('');
  const match = typed.trim() === d.name;
  useEscape(() => d.resolve(false));
  return (
    <Modal
      title="删除工作空间"
      onClose={() => d.resolve(false)}
      testId="delete-container-dialog"
      footer={
        <>
          <button type="button" className="tm-button" onClick={() => d.resolve(false)}>
            取消
          </button>
          <button type="button" className="tm-button tm-danger" disabled={!match} onClick={() => match && d.resolve(true)}>
            确认删除
          </button>
        </>
      }
    >
      <div className="tm-muted">此操作不可恢复，请谨慎操作</div>
      <div>确定要删除 「{d.name}」 吗？</div>
      <input className="tm-input" placeholder="请输入空间名称" value={typed} autoFocus onChange={(e) => setTyped(e.target.value)} />
      {!match && <div className="tm-error-text tm-small">输入的名称与空间名称不匹配</div>}
      <div className="tm-error-text">⚠️ 删除后将永久移除该空间及其所有资源文件，此操作不可撤销。</div>
    </Modal>
  );
}

function CascadeDialog({ d }: { d: Extract<ExplorerDialog, { kind: 'cascade' }> }) {
  const tables = d.results.reduce((s, r) => s + r.affectedTables, 0);
  const rows = d.results.reduce((s, r) => s + r.deletedRows, 0);
  useEscape(() => d.resolve());
  return (
    <Modal
      title="✅ 文件删除完成"
      onClose={() => d.resolve()}
      testId="cascade-dialog"
      footer={
        <button type="button" className="tm-button tm-primary" onClick={() => d.resolve()}>
          确定
        </button>
      }
    >
      <div>已删除 {d.results.length} 个文件, 关联抽取数据已同步清理:</div>
      <div className="tm-row">
        <div className="tm-figure">
          <b>{tables}</b>
          <span className="tm-muted">受影响数据表</span>
        </div>
        <div className="tm-figure">
          <b>{rows}</b>
          <span className="tm-muted">已清理行数</span>
        </div>
      </div>
      {d.results.map((r) => (
        <div key={r.fileName} className="tm-row tm-between">
          <span>📄 {r.fileName}</span>
          <span className="tm-muted">
            {r.affectedTables} 表 / {r.deletedRows} 行
          </span>
        </div>
      ))}
    </Modal>
  );
}

export function ExplorerDialogHost() {
  const d = useExplorerDialog();
  if (!d) return null;
  switch (d.kind) {
    case 'conflict':
      return <ConflictDialog d={d} />;
    case 'container':
      return <ContainerDialog key={d.mode + d.initial.name} d={d} />;
    case 'delete-container':
      return <DeleteContainerDialog d={d} />;
    case 'cascade':
      return d.results.length ? <CascadeDialog d={d} /> : null;
  }
}
