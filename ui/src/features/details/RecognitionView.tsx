// "识别结果": the last OCR text of the selected file, cleaned for reading, and whether it still fits
// the file's current bytes; a stale one can be recognised again.
import DOMPurify from 'dompurify';
import { marked } from 'marked';
import { useEffect, useState } from 'react';
import { convertFileSrc, errorText, invokeCommand } from '../../lib/ipc';
import { confirmDialog, showAlert } from '../../lib/notices';
import { useWindowEvent } from '../../lib/ui';
import type { DetailNode } from './labels';
import { cleanRecognitionText } from './recognitionText';
import type { PaneSubject } from './selection';
import { getLatestSummary, sha256Hex, summaryDeps, type SummaryRecord } from './summaryService';

export const RECOGNITION_UPDATED_EVENT = 'velko-recognition-updated';

type Loaded = { state: 'loading' } | { state: 'missing' } | { state: 'fresh' | 'stale'; summary: SummaryRecord; hashUnknown: boolean };

// The SHA-256 of the stored file's bytes, fetched through its preview address; null when unknown.
async function currentHash(workspaceId: string, resourceId: string): Promise<string | null> {
  try {
    const p = await invokeCommand('get_resource_preview', { workspaceId, resourceId });
    if (!p?.previewPath) return null;
    const res = await (summaryDeps.fetchImpl ?? fetch)(convertFileSrc(p.previewPath));
    if (!res.ok) return null;
    return await sha256Hex(await res.arrayBuffer());
  } catch {
    return null;
  }
}

export async function loadRecognition(workspaceId: string, resourceId: string): Promise<Exclude<Loaded, { state: 'loading' }>> {
  const [summary, hash] = await Promise.all([getLatestSummary(resourceId, 'ocr-raw').catch(() => null), currentHash(workspaceId, resourceId)]);
  if (!summary?.summaryText) return { state: 'missing' };
  return { state: hash !== null && summary.contentHash === hash ? 'fresh' : 'stale', summary, hashUnknown: hash === null };
}

// The assistant's OCR tool on the file, forced; answers the failure text or null.
async function recognizeAgain(workspaceId: string, resourceId: string): Promise<string | null> {
  const { MULTIMODAL_TOOLS } = await import('../assistant/tools/multimodal');
  const tool = MULTIMODAL_TOOLS.find((t) => t.definition.function.name === 'ocr_image');
  if (!tool) return '未返回识别结果';
  try {
    const r = await tool.run({ image_path: resourceId, force_refresh: true }, { conversationId: 'recognition-view', workspaceId, signal: new AbortController().signal });
    return r.ok ? null : r.error || '未返回识别结果';
  } catch (error) {
    return errorText(error) || '未返回识别结果';
  }
}

function Recognition(props: { node: DetailNode; containerId: string }) {
  const { node, containerId } = props;
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const [running, setRunning] = useState(false);
  const load = async () => setLoaded(await loadRecognition(containerId, node.id));
  useEffect(() => {
    setLoaded({ state: 'loading' });
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [containerId, node.id]);
  useWindowEvent<{ workspaceId?: string; resourceId?: string } | null>(RECOGNITION_UPDATED_EVENT, (d) => {
    if (d?.resourceId === node.id) void load();
  });

  const rerun = async () => {
    if (!(await confirmDialog('将调用已配置的 OCR 模型重新识别此文件，并产生本次模型调用消耗。是否继续？', { title: '重新识别文件', kind: 'warning' }))) return;
    setRunning(true);
    const failure = await recognizeAgain(containerId, node.id);
    setRunning(false);
    if (failure) showAlert(`重新识别失败：${failure}`, { kind: 'error' });
    else await load();
  };

  if (loaded.state === 'loading') return <p className="tm-muted">加载中…</p>;
  if (loaded.state === 'missing') return <p className="tm-muted">「{node.name}」尚未识别。请在 AI 对话中使用 ocr_image 工具识别文件。</p>;
  const html = DOMPurify.sanitize(marked.parse(cleanRecognitionText(loaded.summary.summaryText ?? ''), { async: false }) as string);
  return (
    <div data-testid="recognition-result">
      <h3>{node.name}</h3>
      <p className="tm-muted tm-small">识别结果 · v{loaded.summary.version}</p>
      {loaded.state === 'stale' && (
        <div className="tm-recognition-stale">
          <p>
            源文件已更新，以下为历史识别结果。
            {loaded.hashUnknown ? '当前文件哈希暂时无法校验。' : ''}
          </p>
          <button type="button" disabled={running} onClick={() => void rerun()}>
            {running ? '正在重新识别…' : '重新识别'}
          </button>
        </div>
      )}
      <div className="tm-details-markdown" dangerouslySetInnerHTML={{ __html: html }} />
    </div>
  );
}

export function RecognitionView(props: { subject: PaneSubject }) {
  const s = props.subject;
  if (s.kind !== 'one') return <p className="tm-muted">选择一个文件查看识别结果</p>;
  if (s.node.type !== 'file') return <p className="tm-muted">请选择文件（非文件夹）查看识别结果</p>;
  return (
    <div className="tm-details">
      <Recognition key={s.node.id} node={s.node} containerId={s.containerId} />
    </div>
  );
}
