// The workbench frame: module bar, title bar and, in the file module, the workspace column, the
// centre tabs and the tool pane. The views inside the frame belong to their own features; the
// explorer and the tabs are restored by the profile boot before the frame mounts.
import { lazy, Suspense, useEffect, useState } from 'react';
import type { UserInfo } from '../auth';
import { BackupHistoryHost } from '../backups';
import { DataTableDialogs, DuplicateDecisionHost } from '../datatable';
import { SummaryHost } from '../details';
import { prewarmPdfWorker, ResourcePreview } from '../previews';
import { ExplorerLayer, ExplorerTree, explorerStore, ROOT_FOLDER_TITLE, setContainerDescriber, useExplorer } from '../explorer';
import { scenarioChat } from '../assistant/client/media';
import { AppSettingsDialog } from '../settings';
import { AiWizardHost } from '../ai-settings/AiWizard';
import { setActiveBrowserTab } from '../assistant/tools/browser';
import { BrowserTabs } from '../browser';
import { refreshFfmpegAvailability } from '../../lib/ffmpeg';
import { TabBar, tabStore, useTabs } from '../tabs';
import { TemplateDialogs } from '../templates';
import { ConfirmationDialogHost } from '../datatable/drafts/ConfirmationDialog';
import { useAutoExtractionWorker } from '../datatable/worker/runtime';
import { CentreContent } from './CentreContent';
import { FullscreenControls, useFullscreenMode } from './FullscreenMode';
import { ModuleBar, MODULES, type ModuleId } from './ModuleBar';
import { loadPaneWidths, savePaneWidths, type PaneWidths } from './panes';
import { ResizeHandle } from './ResizeHandle';
import { RightPane, type RightTab } from './RightPane';
import { useBrowserTabCleanup, useMenuOverlayActions, useWorkbenchEvents } from './shellEvents';
import { TitleBar } from './TitleBar';

// The skills page brings every tool definition with it: loaded when first opened, not at start-up.
// The details view shows the selected file's preview at medium size.
const renderDetailsPreview = (resourceId: string) => <ResourcePreview resourceId={resourceId} size="medium" />;
const SkillsPage = lazy(() => import('../chat/skills/SkillsPage').then((m) => ({ default: m.SkillsPage })));

export interface WorkbenchProps {
  user: UserInfo | null;
  serverActions: boolean;
  hasAnyModel?: boolean;
  // The workbench follows a sign-in made just now (not a restored session): the model set-up
  // wizard is offered once.
  freshSignIn?: boolean;
}

export function Workbench(props: WorkbenchProps) {
  const [module, setModule] = useState<ModuleId>('files');
  const explorer = useExplorer();
  const activeWorkspaceId = explorer.activeId;
  const [panes, setPanes] = useState<PaneWidths>(loadPaneWidths);
  const [live, setLive] = useState<{ left?: number; right?: number }>({});
  const [rightTab, setRightTab] = useState<RightTab>('ai');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const fullscreen = useFullscreenMode();
  useAutoExtractionWorker();
  const { tabs, activeTabId } = useTabs();
  const activeTab = tabs.find((t) => t.id === activeTabId) ?? null;
  const activeRecord = explorer.workspaces.find((w) => w.id === activeWorkspaceId);
  const activeWorkspace = activeRecord ? { id: activeRecord.id, name: activeRecord.name } : undefined;

  const commitPanes = (next: PaneWidths) => {
    setPanes(next);
    setLive({});
    savePaneWidths(next);
  };

  // With a container active and no tab open, a folder tab for its current folder.
  const activeContainer = activeWorkspaceId ? explorer.containers.get(activeWorkspaceId) : undefined;
  useEffect(() => {
    if (tabs.length > 0 || !activeContainer) return;
    const folderId = explorerStore.state.currentFolderId;
    const title = (folderId ? explorerStore.node(folderId)?.name : activeContainer.name) || ROOT_FOLDER_TITLE;
    tabStore.ensureFolderTab(activeContainer.id, folderId ?? '', title);
  }, [tabs.length, activeContainer]);

  // Switching to a tab of another workspace makes that workspace active.
  useEffect(() => {
    if (activeTab?.workspaceId && activeTab.workspaceId !== activeWorkspaceId && explorer.containers.has(activeTab.workspaceId)) {
      explorerStore.setActive(activeTab.workspaceId);
    }
    if (activeTab?.type === 'template-engine') setRightTab('data_table');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeTabId]);

  useEffect(() => {
    void refreshFfmpegAvailability();
  }, []);

  // PDF.js and its worker are made ready while the workbench is idle, not when a PDF is opened.
  useEffect(() => prewarmPdfWorker(), []);
  // The container dialog describes a workspace or library with the chat scenario's model.
  useEffect(() => {
    setContainerDescriber(async (messages, options) => (await scenarioChat('chat', messages, options)).content);
    return () => setContainerDescriber(undefined);
  }, []);

  // The assistant's browser tools work on the browser tab in front, and are offered only then.
  useEffect(() => {
    setActiveBrowserTab(activeTab?.type === 'browser' ? activeTab.id : null);
  }, [activeTab?.id, activeTab?.type]);

  const handleNewBrowser = () => tabStore.createBrowserTab('', '新标签页', activeWorkspaceId ?? undefined);
  const handleCloseAllTabs = () => {
    if (!activeWorkspaceId) return;
    const folder = activeTab?.type === 'folder' ? activeTab : null;
    const workspaceName = explorer.workspaces.find((w) => w.id === activeWorkspaceId)?.name;
    tabStore.closeAllTabs(activeWorkspaceId, folder?.folderId ?? '', (folder?.folderId ? folder.title : workspaceName) || '文件');
  };
  useBrowserTabCleanup();
  useMenuOverlayActions({ newBrowser: handleNewBrowser, closeAll: handleCloseAllTabs });
  useWorkbenchEvents({
    workspaces: explorer.workspaces,
    onRightTab: (tab, ensureVisible) => {
      setRightTab(tab);
      if (ensureVisible && panes.rightHidden) commitPanes({ ...panes, rightHidden: false });
    },
    openUrlInBrowser: (url, title) => tabStore.createBrowserTab(url, title || url, activeWorkspaceId ?? undefined),
    onProfileChanged: () => {
      const { activeTab: restored } = tabStore.hydrateFromProfile();
      setPanes(loadPaneWidths());
      const wanted = restored?.workspaceId ?? explorerStore.lastActiveStored();
      explorerStore.readStored();
      void explorerStore.refreshContainer(wanted);
    },
  });

  const leftWidth = live.left ?? panes.leftWidth;
  const rightWidth = live.right ?? panes.rightWidth;

  return (
    <div className={`tm-workbench${fullscreen ? ' tm-fullscreen' : ''}`} data-testid="workbench">
      {!fullscreen && <ModuleBar module={module} onSelect={setModule} />}
      <div className="tm-main">
        {!fullscreen && (
          <TitleBar
            user={props.user}
            serverActions={props.serverActions}
            hasAnyModel={props.hasAnyModel}
            panes={panes}
            onPanes={commitPanes}
            activeWorkspaceId={activeWorkspaceId}
            onSettings={() => setSettingsOpen(true)}
          />
        )}
        {module === 'files' ? (
          <div className="tm-columns">
            {!fullscreen &&
              (panes.leftHidden ? (
                <button type="button" className="tm-unhide" onClick={() => commitPanes({ ...panes, leftHidden: false })}>
                  展开左栏
                </button>
              ) : (
                <>
                  <aside className="tm-left" style={{ width: leftWidth }} data-testid="workspace-pane">
                    <ExplorerTree />
                  </aside>
                  <ResizeHandle
                    side="left"
                    width={panes.leftWidth}
                    onLive={(w) => setLive({ left: w })}
                    onCommit={(w) => commitPanes(w === null ? { ...panes, leftHidden: true } : { ...panes, leftWidth: w })}
                  />
                </>
              ))}
            <section className="tm-centre">
              {!fullscreen && (
                <TabBar
                  tabs={tabs}
                  activeTabId={activeTabId}
                  onSwitch={(id) => tabStore.switchTab(id)}
                  onClose={(id) => void tabStore.requestCloseTab(id)}
                  onCloseOthers={(id) => tabStore.closeOtherTabs(id)}
                  onCloseRight={(id) => tabStore.closeRightTabs(id)}
                  onCloseAll={handleCloseAllTabs}
                  onReorder={(a, b) => tabStore.reorderTabs(a, b)}
                  onNewBrowser={handleNewBrowser}
                  onPin={(id) => tabStore.togglePinTab(id)}
                />
              )}
              <div className="tm-centre-body">
                {activeTab?.type !== 'browser' && <CentreContent tab={activeTab} fullscreen={fullscreen} />}
                <BrowserTabs
                  tabs={tabs}
                  activeTabId={activeTabId}
                  fullscreen={fullscreen}
                  workspaceId={activeWorkspaceId ?? undefined}
                  currentFolderId={explorer.currentFolderId}
                />              </div>
            </section>
            {!fullscreen &&
              (panes.rightHidden ? (
                <button type="button" className="tm-unhide" onClick={() => commitPanes({ ...panes, rightHidden: false })}>
                  展开右栏
                </button>
              ) : (
                <>
                  <ResizeHandle
                    side="right"
                    width={panes.rightWidth}
                    onLive={(w) => setLive({ right: w })}
                    onCommit={(w) => commitPanes(w === null ? { ...panes, rightHidden: true } : { ...panes, rightWidth: w })}
                  />
                  <RightPane width={rightWidth} tab={rightTab} onTab={setRightTab} workspace={activeWorkspace} renderPreview={renderDetailsPreview} />
                </>
              ))}
          </div>
        ) : module === 'plugins' ? (
          <Suspense fallback={null}>
            <SkillsPage />
          </Suspense>
        ) : (
          <div className="tm-center-fill tm-muted">{MODULES.find((m) => m.id === module)?.label}</div>
        )}
      </div>
      {fullscreen && activeTab?.type !== 'browser' && <FullscreenControls />}
      <ExplorerLayer />
      <TemplateDialogs />
      <DataTableDialogs />
      <AiWizardHost offerFirstRun={props.freshSignIn} />
      <ConfirmationDialogHost />
      <SummaryHost />
      <BackupHistoryHost />
      <DuplicateDecisionHost />
      {settingsOpen && (
        <Suspense fallback={null}>
          <AppSettingsDialog onClose={() => setSettingsOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}
