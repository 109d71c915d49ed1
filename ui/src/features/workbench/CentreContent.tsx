// What the centre shows for the active tab.
import { FolderView } from '../explorer';
import type { CenterTab } from '../tabs';
import { TemplateEngineView } from '../templates';

export function CentreContent(props: { tab: CenterTab | null }) {
  const { tab } = props;
  if (!tab) {
    return (
      <div className="tm-center-fill tm-empty">
        <div className="tm-big">📂</div>
        <div>请选择一个工作空间</div>
      </div>
    );
  }
  if (tab.type === 'folder') return <FolderView key={tab.id} tab={tab} />;
  if (tab.type === 'file') {
    return (
      <div className="tm-pane-body" data-testid="file-view">
        <div className="tm-muted">{[...(tab.breadcrumb ?? []), tab.fileName].join(' / ')}</div>
      </div>
    );
  }
  if (tab.type === 'template-engine') {
    return tab.templateFilePath ? (
      <TemplateEngineView key={tab.id} tab={tab} />
    ) : (
      <div className="tm-center-fill">模板文件路径缺失</div>
    );
  }
  return null;
}
