// What the centre shows for the active tab.
import { useWindowEvent } from '../../lib/ui';
import { DataTableTab, isWorkbookName, tabRelPath } from '../datatable';
import { EditorTab } from '../editor';
import { FolderView } from '../explorer';
import { FilePreviewTab, useCardPreviews } from '../previews';
import { tabStore, type CenterTab } from '../tabs';
import { TemplateEngineView } from '../templates';

// Markdown files open in the editor when their tab is in edit mode.
export function isMarkdownFile(name: string | undefined): boolean {
  return /\.(md|markdown)$/i.test(name ?? '');
}

function FolderTab(props: { tab: CenterTab }) {
  return <FolderView tab={props.tab} cardPreview={useCardPreviews()} />;
}

function MarkdownTab(props: { tab: CenterTab; bare: boolean }) {
  const { tab } = props;
  return (
    <EditorTab
      key={tab.id}
      bare={props.bare}
      file={{
        id: tab.id,
        workspaceId: tab.workspaceId ?? '',
        resourceId: tab.resourceId ?? '',
        fileName: tab.fileName ?? tab.title,
        parentFolderId: tab.parentFolderId ?? null,
        breadcrumb: tab.breadcrumb ?? [],
        initialSearchText: tab.initialSearchText,
      }}
      onClose={() => tabStore.closeTab(tab.id)}
      registerCloseGuard={(guard) => tabStore.setCloseGuard(tab.id, guard)}
    />
  );
}

interface VisualizationCreated {
  workspaceId: string;
  resourceId: string;
  fileName: string;
}

export function CentreContent(props: { tab: CenterTab | null; fullscreen?: boolean }) {
  const { tab } = props;
  // A chart page the assistant just made opens in the centre column.
  useWindowEvent<VisualizationCreated>('velko-visualization-created', (d) => {
    if (d?.workspaceId && d.resourceId) {
      tabStore.createFileTab({ workspaceId: d.workspaceId, resourceId: d.resourceId, title: d.fileName, parentFolderId: null, breadcrumb: [], fileMode: 'preview' });
    }
  });
  if (!tab) {
    return (
      <div className="tm-center-fill tm-empty">
        <div className="tm-big">📂</div>
        <div>请选择一个工作空间</div>
      </div>
    );
  }
  if (tab.type === 'folder') return <FolderTab key={tab.id} tab={tab} />;
  if (tab.type === 'file' && tab.fileMode === 'edit' && isMarkdownFile(tab.fileName)) return <MarkdownTab tab={tab} bare={Boolean(props.fullscreen)} />;
  if (tab.type === 'file') {
    const plain = (
      <div className="tm-pane-body" data-testid="file-view">
        <div className="tm-muted">{[...(tab.breadcrumb ?? []), tab.fileName].join(' / ')}</div>
      </div>
    );
    const fileName = tab.fileName ?? tab.title;
    if (!tab.workspaceId || !tab.resourceId) return plain;
    const preview = <FilePreviewTab key={tab.id} workspaceId={tab.workspaceId} resourceId={tab.resourceId} fileName={fileName} />;
    if (isWorkbookName(fileName)) {
      // A workbook that is no data table is previewed like any other file.
      const table = { workspaceId: tab.workspaceId, resourceId: tab.resourceId, relPath: tabRelPath(tab.breadcrumb, fileName), fileName };
      const pin = { pinned: Boolean(tab.pinned), toggle: () => tabStore.togglePinTab(tab.id) };
      return <DataTableTab key={tab.id} table={table} fallback={preview} pin={pin} />;
    }
    return preview;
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
