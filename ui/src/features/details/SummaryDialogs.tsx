// The batch summary dialog and the cost question of a manual summary, and the host that hears
// "velko-ai-summarize" and offers the explorer its summary and print entries.
import { useEffect, useState } from 'react';
import { useStore } from '../../lib/store';
import { Modal, useWindowEvent } from '../../lib/ui';
import { supplyMenuActions } from '../explorer';
import { printResources } from '../backups';
import { enqueueSummaryRequest, requestSummaries, SUMMARIZE_EVENT, summaryDialogs, type SummarizeRequest, type SummaryDialog } from './summaryRequests';
import { formatHintSize } from './summaryText';

function useEscape(onEscape: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onEscape();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
}

function BatchDialog(props: Extract<SummaryDialog, { kind: 'batch' }>) {
  const [popup, setPopup] = useState(false);
  const [skip, setSkip] = useState(true);
  const dismiss = () => props.resolve(null);
  useEscape(dismiss);
  const { files, folders, singleFolder } = props;
  const subtitle = singleFolder ? '将聚合子节点内容生成文件夹摘要' : folders > 0 ? `将对 ${files} 个文件、${folders} 个文件夹逐个生成 AI 摘要` : `${files} 个文件`;
  return (
    <Modal title={singleFolder ? 'AI 摘要' : '批量 AI 摘要'} onClose={dismiss} width={480} testId="summary-batch-dialog">
      <p className="tm-muted">{subtitle}</p>
      <p className="tm-small">AI 摘要会提取文件/文件夹的核心内容,生成简明摘要。摘要结果将保存在右栏「详情」的 AI 摘要区域,方便快速了解内容,也供 AI 对话时作为上下文参考。</p>
      <label className="tm-check">
        <input type="checkbox" checked={popup} onChange={(e) => setPopup(e.target.checked)} />
        摘要后弹出摘要内容
      </label>
      <label className="tm-check">
        <input type="checkbox" checked={skip} onChange={(e) => setSkip(e.target.checked)} />
        已摘要的文件跳过
      </label>
      <div className="tm-dialog-foot">
        <span className="tm-muted tm-small">{singleFolder ? '文件夹摘要' : `共 ${files + folders} 项`}</span>
        <button type="button" onClick={dismiss}>
          取消
        </button>
        <button type="button" className="tm-primary" onClick={() => props.resolve({ showSummaryPopup: popup, skipSummarized: skip })}>
          {singleFolder ? '生成摘要' : '开始摘要'}
        </button>
      </div>
    </Modal>
  );
}

function CostDialog(props: Extract<SummaryDialog, { kind: 'cost' }>) {
  const [neverAsk, setNeverAsk] = useState(false);
  const cancel = () => props.resolve({ confirmed: false, neverAsk: false });
  useEscape(cancel);
  return (
    <Modal title="云端 AI 摘要会消耗 token" onClose={cancel} width={480} testId="summary-cost-dialog">
      <p className="tm-muted tm-small">确认后会调用云端 API,产生实际费用</p>
      <p>即将给 {props.fileName} 生成 AI 摘要。</p>
      <p className="tm-small">摘要会把文件内容发送给下面的云端模型,按实际用量计费。</p>
      <table className="tm-detail-table">
        <tbody>
          {typeof props.sizeBytes === 'number' && (
            <tr>
              <th>文件大小</th>
              <td>{formatHintSize(props.sizeBytes)}</td>
            </tr>
          )}
          <tr>
            <th>使用模型</th>
            <td>{props.hint.modelId}</td>
          </tr>
          <tr>
            <th>服务厂商</th>
            <td>{props.hint.vendorLabel}</td>
          </tr>
        </tbody>
      </table>
      <p className="tm-small tm-muted">实际 token 消耗由文件内容长度决定,通常单次几千到几万 token。如需免费摘要,可在 AI 设置里把「文档摘要」场景绑定到本地模型。</p>
      <label className="tm-check">
        <input type="checkbox" checked={neverAsk} onChange={(e) => setNeverAsk(e.target.checked)} />
        永久不再提示
      </label>
      <div className="tm-dialog-foot">
        <button type="button" onClick={cancel}>
          取消
        </button>
        <button type="button" className="tm-primary" autoFocus onClick={() => props.resolve({ confirmed: true, neverAsk })}>
          继续生成
        </button>
      </div>
    </Modal>
  );
}

// Mounted once by the workbench.
export function SummaryHost() {
  const d = useStore(summaryDialogs);
  useWindowEvent<SummarizeRequest | null>(SUMMARIZE_EVENT, (r) => {
    if (r?.workspaceId && r.resourceId) void enqueueSummaryRequest(r);
  });
  useEffect(
    () =>
      supplyMenuActions({
        summarize: (workspaceId, targets) => void requestSummaries(workspaceId, targets),
        print: (workspaceId, nodes) => void printResources(workspaceId, nodes),
      }),
    [],
  );
  if (!d) return null;
  return d.kind === 'batch' ? <BatchDialog {...d} /> : <CostDialog {...d} />;
}
