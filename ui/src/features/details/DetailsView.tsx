// "基本信息": the selected node's preview, its basic information and its file metadata; the active
// container's description when nothing is selected.
import DOMPurify from 'dompurify';
import { marked } from 'marked';
import { useEffect, useState, type ReactNode } from 'react';
import { errorText, invokeCommand } from '../../lib/ipc';
import { updateContainerDescription } from '../explorer';
import type { Container } from '../explorer/model/tree';
import { openResourceInLocalApp } from '../backups';
import { showAlert } from '../../lib/notices';
import { basicInfoRows, metadataGroups, type DetailNode } from './labels';
import type { PaneSubject } from './selection';

export type RenderPreview = (resourceId: string) => ReactNode;

const MARKDOWN = /\.(md|markdown)$/i;

function ContainerDetails(props: { container: Container }) {
  const c = props.container;
  const [text, setText] = useState(c.description ?? '');
  useEffect(() => setText(c.description ?? ''), [c.id, c.description]);
  const label = c.kind === 'workspace' ? '空间' : '模板库';
  return (
    <div className="tm-details" data-testid="details-container">
      <h3>{c.name}</h3>
      <p className="tm-muted">
        {label}
        {c.locked ? ' · 系统锁定' : ''}
      </p>
      <textarea
        className="tm-details-description"
        rows={4}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => {
          // A failed save keeps the text in the box, so the next blur tries again.
          if (text !== (c.description ?? '')) updateContainerDescription(c.id, text).catch((error: unknown) => showAlert(`保存描述失败:${errorText(error)}`, { kind: 'error' }));
        }}
      />
      <p className="tm-muted tm-small">{c.locked ? `系统${label}不可改名 / 删除,但描述仍可编辑` : '描述变更失焦后自动保存'}</p>
    </div>
  );
}

function MarkdownPreview(props: { workspaceId: string; resourceId: string }) {
  const [html, setHtml] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setHtml(undefined);
    invokeCommand('read_resource_text', { workspaceId: props.workspaceId, resourceId: props.resourceId })
      .then((reply) => {
        const text = typeof reply === 'string' ? reply : String((reply as { text?: unknown } | null)?.text ?? '');
        if (live) setHtml(DOMPurify.sanitize(marked.parse(text, { async: false }) as string));
      })
      .catch(() => live && setHtml(null));
    return () => {
      live = false;
    };
  }, [props.workspaceId, props.resourceId]);
  if (html === undefined) return <p className="tm-muted">加载中...</p>;
  if (html === null) return <p className="tm-muted">无法加载预览</p>;
  return <div className="tm-details-markdown" dangerouslySetInnerHTML={{ __html: html }} />;
}

async function openOriginal(workspaceId: string, resourceId: string) {
  try {
    await openResourceInLocalApp(workspaceId, resourceId);
  } catch (error) {
    const text = errorText(error);
    showAlert(text.includes('blob file missing') ? '打开失败:本地文件丢失,请重新导入。' : text.includes('failed to open') ? '打开失败:系统未关联默认应用。' : `打开失败:${text}`);
  }
}

function Rows(props: { rows: Array<[string, string]> }) {
  return (
    <table className="tm-detail-table">
      <tbody>
        {props.rows.map(([k, v]) => (
          <tr key={k}>
            <th>{k}</th>
            <td>{v}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function NodeDetails(props: { node: DetailNode; containerId: string; container?: Container; renderPreview?: RenderPreview }) {
  const { node, containerId } = props;
  const isFile = node.type === 'file';
  const groups = metadataGroups(node.fileMetadata);
  return (
    <div className="tm-details" data-testid="details-node">
      {isFile && (
        <section className="tm-details-preview">
          {MARKDOWN.test(node.name) ? (
            <MarkdownPreview workspaceId={containerId} resourceId={node.id} />
          ) : props.renderPreview ? (
            props.renderPreview(node.id)
          ) : (
            <div className="tm-details-icon" aria-hidden>
              📄
            </div>
          )}
          <button type="button" className="tm-link" onClick={() => void openOriginal(containerId, node.id)}>
            在新窗口打开原文件
          </button>
        </section>
      )}
      <h3>{node.name}</h3>
      <section>
        <h4>基本信息</h4>
        <Rows rows={basicInfoRows(node, { containerName: props.container?.name })} />
        {node.tags && node.tags.length > 0 && (
          <div className="tm-details-tags">
            <span className="tm-muted">标签</span>
            {node.tags.map((t) => (
              <span key={t} className="tm-badge">
                {t}
              </span>
            ))}
          </div>
        )}
      </section>
      {groups.length > 0 && (
        <section>
          <h4>文件元数据</h4>
          {groups.map((g) => (
            <div key={g.title}>
              <h5>{g.title}</h5>
              <Rows rows={g.rows} />
            </div>
          ))}
        </section>
      )}
    </div>
  );
}

export function DetailsView(props: { subject: PaneSubject; renderPreview?: RenderPreview }) {
  const s = props.subject;
  if (s.kind === 'many') {
    return (
      <div className="tm-details">
        <p>已选择 {s.count} 个项目</p>
        <p className="tm-muted tm-small">在左栏或中栏右键点击资源进行批量操作</p>
      </div>
    );
  }
  if (s.kind === 'one') return <NodeDetails key={s.node.id} node={s.node} containerId={s.containerId} container={s.container} renderPreview={props.renderPreview} />;
  if (s.container) return <ContainerDetails container={s.container} />;
  return <p className="tm-muted">选择一项资源查看详情</p>;
}
