// The workbench frame: module bar, title bar and, in the file module, the workspace column, the
// centre tabs and the tool pane. The views inside the frame belong to their own features.
import { Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { APP_VERSION } from '../../lib/app';
import { errorText, invokeCommand, listen, type TemplateLibraryRecord, type WorkspaceRecord } from '../../lib/ipc';
import { readScopedText, writeScopedText } from '../../lib/storage';
import { useWindowEvent } from '../../lib/ui';
import { initialOf, UserMenu, type UserInfo } from '../auth';
import { ExplorerLayer, ExplorerTree, explorerStore, FolderView, openRecycleBin, ROOT_FOLDER_TITLE, useExplorer } from '../explorer';
import { PROFILE_CHANGED_EVENT } from '../profile';
import { AppSettingsDialog } from '../settings';
import { removedBrowserTabs, TabBar, tabStore, useTabs, type CenterTab } from '../tabs';
import { FULLSCREEN_EVENT, isFullscreen, setFullscreen, toggleFullscreen } from './fullscreen';
import { HIDE_BELOW, loadPaneWidths, PANE_MAX, PANE_MIN, savePaneWidths, type PaneWidths } from './panes';

const MODULES = [
  { id: 'files', label: '文件管理', description: '空间 / 目录 / 文件三栏管理', icon: '🗂️' },
  { id: 'assistants', label: '助理管理', description: 'AI 助理 / 大模型工作流(开发中)', icon: '🤖' },
  { id: 'plugins', label: '技能管理', description: '安装 / 启用 / 管理 AI 技能插件', icon: '🧩' },
] as const;
type ModuleId = (typeof MODULES)[number]['id'];

const RIGHT_TABS = [
  { id: 'ai', tip: 'AI 对话', icon: '💬' },
  { id: 'history', tip: '历史对话', icon: '🕘' },
  { id: 'detail', tip: '基本信息', icon: 'ℹ️' },
  { id: 'metadata', tip: '摘要', icon: '📝' },
  { id: 'data_table', tip: '数据表', icon: '📊' },
  { id: 'recognition', tip: '识别结果', icon: '🔎' },
] as const;
type RightTab = (typeof RIGHT_TABS)[number]['id'];

const SIDEBAR_KEY = 'velko.moduleSidebar.expanded';

export interface WorkbenchProps {
  user: UserInfo | null;
  serverActions: boolean;
  initialWorkspaces: WorkspaceRecord[];
  initialLibraries: TemplateLibraryRecord[];
  initialWorkspaceId: string | null;
  hasAnyModel?: boolean;
}

function ResizeHandle(props: { side: 'left' | 'right'; width: number; onLive: (w: number) => void; onCommit: (w: number | null) => void }) {
  const start = (e: React.PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    const x0 = e.clientX;
    const w0 = props.width;
    let last = w0;
    let ended = false;
    const end = (hide: boolean) => {
      if (ended) return;
      ended = true;
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
      el.removeEventListener('lostpointercapture', up);
      document.removeEventListener('visibilitychange', up);
      props.onCommit(hide ? null : Math.min(PANE_MAX, Math.max(PANE_MIN, last)));
    };
    const move = (ev: PointerEvent) => {
      const dx = ev.clientX - x0;
      last = props.side === 'left' ? w0 + dx : w0 - dx;
      if (last < HIDE_BELOW) return end(true);
      props.onLive(Math.min(PANE_MAX, Math.max(PANE_MIN, last)));
    };
    const up = () => end(false);
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
    el.addEventListener('lostpointercapture', up);
    document.addEventListener('visibilitychange', up);
  };
  return (
    <div
      className="tm-resize"
      data-side={props.side}
      title={props.side === 'left' ? '拖拽调整左栏宽度 · 拖到最窄自动隐藏' : '拖拽调整右栏宽度 · 拖到最窄自动隐藏'}
      onPointerDown={start}
    />
  );
}

function CentreContent(props: { tab: CenterTab | null }) {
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
      <div className="tm-pane-body">{tab.templateFileName}</div>
    ) : (
      <div className="tm-center-fill">模板文件路径缺失</div>
    );
  }
  return null;
}

export function Workbench(props: WorkbenchProps) {
  const [module, setModule] = useState<ModuleId>('files');
  const [expanded, setExpanded] = useState(() => readScopedText(SIDEBAR_KEY) !== '0');
  const explorer = useExplorer();
  const workspaces = explorer.workspaces;
  const activeWorkspaceId = explorer.activeId;
  const [panes, setPanes] = useState<PaneWidths>(loadPaneWidths);
  const [live, setLive] = useState<{ left?: number; right?: number }>({});
  const [rightTab, setRightTab] = useState<RightTab>('ai');
  const [fullscreen, setFs] = useState(isFullscreen);
  const [topBar, setTopBar] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const { tabs, activeTabId } = useTabs();
  const activeTab = tabs.find((t) => t.id === activeTabId) ?? null;
  const activeWorkspace = workspaces.find((w) => w.id === activeWorkspaceId) ?? null;

  const selectWorkspace = useCallback((id: string | null) => explorerStore.setActive(id), []);
  const refreshWorkspaces = useCallback((requested?: string | null) => explorerStore.refreshContainer(requested), []);

  // The explorer starts from the workspaces and libraries of the profile boot.
  useState(() => {
    explorerStore.readStored();
    explorerStore.seed(props.initialWorkspaces, props.initialLibraries, props.initialWorkspaceId);
    return true;
  });

  // Browser tabs that leave the list are destroyed in the core, after the list has changed.
  useEffect(
    () =>
      tabStore.subscribe((next, previous) => {
        for (const tabId of removedBrowserTabs(previous.tabs, next.tabs)) {
          invokeCommand('browser_destroy', { tabId }).catch(() => {});
        }
      }),
    [],
  );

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
      selectWorkspace(activeTab.workspaceId);
    }
    if (activeTab?.type === 'template-engine') setRightTab('data_table');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeTabId]);

  useEffect(() => {
    invokeCommand('ffmpeg_check_availability').catch(() => {});
  }, []);

  // The core's menu overlay, for the workbench's whole life; the latest handlers answer it.
  const overlayActions = useRef<Record<string, () => void>>({});
  useEffect(() => {
    let stop: (() => Promise<void>) | undefined;
    let gone = false;
    listen<string>('menu-overlay-action', ({ payload }) => overlayActions.current[payload]?.()).then(
      (fn) => (gone ? void fn() : (stop = fn)),
      (e) => console.warn('[workbench] menu-overlay-action 订阅失败:', errorText(e)),
    );
    return () => {
      gone = true;
      void stop?.();
    };
  }, []);

  const handleNewBrowser = () => tabStore.createBrowserTab('', '新标签页', activeWorkspaceId ?? undefined);
  const handleCloseAllTabs = () => {
    if (!activeWorkspaceId) return;
    const folder = activeTab?.type === 'folder' ? activeTab : null;
    tabStore.closeAllTabs(activeWorkspaceId, folder?.folderId ?? '', (folder?.folderId ? folder.title : activeWorkspace?.name) || '文件');
  };
  const handleOpenUrlInBrowser = (url: string, title?: string) => tabStore.createBrowserTab(url, title || url, activeWorkspaceId ?? undefined);
  overlayActions.current = { newBrowser: handleNewBrowser, closeAll: handleCloseAllTabs };

  const wsName = (id: string) => workspaces.find((w) => w.id === id)?.name ?? '';
  useWindowEvent<{ tab: RightTab; ensureVisible?: boolean }>('velko-set-right-tab', (d) => {
    if (!d?.tab) return;
    setRightTab(d.tab);
    if (d.ensureVisible && panes.rightHidden) commitPanes({ ...panes, rightHidden: false });
  });
  useWindowEvent<{ resourceId: string }>('velko-edit-data-table-fields', () => setRightTab('data_table'));
  useWindowEvent<{ url: string; title?: string; requestId?: string }>('velko-open-url-in-browser', (d) => {
    if (!d?.url) return;
    const tabId = handleOpenUrlInBrowser(d.url, d.title);
    window.dispatchEvent(new CustomEvent('velko-browser-tab-created', { detail: { requestId: d.requestId, tabId } }));
  });
  type FileEvent = { workspaceId: string; resourceId: string; fileName?: string };
  const openFile = (d: FileEvent, crumbs: string[], fileMode: 'edit' | 'preview'): boolean => {
    if (!d?.workspaceId || !d.resourceId) return false;
    tabStore.createFileTab({
      workspaceId: d.workspaceId,
      resourceId: d.resourceId,
      title: d.fileName || d.resourceId,
      parentFolderId: null,
      breadcrumb: crumbs.filter(Boolean),
      fileMode,
    });
    return true;
  };
  const openAndRefresh = (d: FileEvent, crumbs: string[]) => {
    if (openFile(d, crumbs, 'edit')) void refreshWorkspaces(d.workspaceId);
  };
  useWindowEvent<FileEvent & { mode?: 'edit' | 'preview' }>('velko-open-resource-tab', (d) =>
    openFile(d, [wsName(d?.workspaceId)], d?.mode ?? 'preview'),
  );
  useWindowEvent<FileEvent>('velko-open-data-table', (d) => openFile(d, [wsName(d?.workspaceId)], 'edit'));
  useWindowEvent<{ workspaceId: string; resourceId: string; fileName: string }>('velko-data-table-created', (d) => openAndRefresh(d, [wsName(d?.workspaceId)]));
  useWindowEvent<{ workspaceId: string; resourceId: string; fileName: string }>('velko-visualization-created', (d) => openAndRefresh(d, [wsName(d?.workspaceId)]));
  useWindowEvent<{ workspaceId: string; resourceId: string; fileName: string }>('velko-canvas-open-request', (d) =>
    openAndRefresh(d, [wsName(d?.workspaceId), 'Inbox']),
  );
  useWindowEvent<{ resourceId: string; newName: string }>('velko-resource-renamed', (d) => {
    if (!d?.resourceId) return;
    for (const t of tabStore.tabs) {
      if (t.resourceId === d.resourceId) tabStore.updateTab(t.id, { title: d.newName.replace(/\.xlsx$/i, ''), fileName: d.newName });
    }
    void refreshWorkspaces();
  });
  useWindowEvent<{ nodeIds: string[] }>('velko-resource-deleted', (d) => {
    for (const id of d?.nodeIds ?? []) {
      for (const t of tabStore.tabs) if (t.resourceId === id) tabStore.closeTab(t.id);
      invokeCommand('delete_file_data_rows', { fileResourceId: id }).catch((e) =>
        console.warn('[workbench] delete_file_data_rows failed:', errorText(e)),
      );
    }
  });
  useWindowEvent(PROFILE_CHANGED_EVENT, () => {
    const { activeTab: restored } = tabStore.hydrateFromProfile();
    setPanes(loadPaneWidths());
    setExpanded(readScopedText(SIDEBAR_KEY) !== '0');
    const wanted = restored?.workspaceId ?? explorerStore.lastActiveStored();
    explorerStore.readStored();
    void refreshWorkspaces(wanted);
  });

  useEffect(() => {
    const on = (e: Event) => setFs(Boolean((e as CustomEvent<boolean>).detail));
    document.addEventListener(FULLSCREEN_EVENT, on);
    return () => document.removeEventListener(FULLSCREEN_EVENT, on);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'F11') {
        e.preventDefault();
        void toggleFullscreen();
      } else if (e.key === 'Escape' && isFullscreen()) {
        void setFullscreen(false);
      }
    };
    const onMessage = (e: MessageEvent) => {
      if (e.source !== window && (e.data as { type?: string })?.type === 'toggle-fullscreen') void toggleFullscreen();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('message', onMessage);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('message', onMessage);
    };
  }, []);

  useEffect(() => {
    if (!fullscreen) return setTopBar(false);
    let hideTimer: ReturnType<typeof setTimeout> | undefined;
    const move = (e: MouseEvent) => {
      if (e.clientY <= 5) {
        clearTimeout(hideTimer);
        setTopBar(true);
      } else {
        clearTimeout(hideTimer);
        hideTimer = setTimeout(() => setTopBar(false), 1500);
      }
    };
    window.addEventListener('mousemove', move);
    return () => {
      window.removeEventListener('mousemove', move);
      clearTimeout(hideTimer);
    };
  }, [fullscreen]);

  const commitPanes = (next: PaneWidths) => {
    setPanes(next);
    setLive({});
    savePaneWidths(next);
  };

  const toggleSidebar = () => {
    setExpanded((v) => {
      writeScopedText(SIDEBAR_KEY, v ? '0' : '1');
      return !v;
    });
  };

  const leftWidth = live.left ?? panes.leftWidth;
  const rightWidth = live.right ?? panes.rightWidth;
  const browserActive = activeTab?.type === 'browser';
  const userName = props.user?.userName || props.user?.loginName || '用户';

  return (
    <div className={`tm-workbench${fullscreen ? ' tm-fullscreen' : ''}`} data-testid="workbench">
      {!fullscreen && (
        <nav className={`tm-modules${expanded ? ' tm-expanded' : ''}`} aria-label="模块导航栏">
          {MODULES.map((m) => (
            <button
              key={m.id}
              type="button"
              className={`tm-module${module === m.id ? ' tm-active' : ''}`}
              title={expanded ? undefined : `${m.label} · ${m.description}`}
              onClick={() => setModule(m.id)}
            >
              <span className="tm-module-icon">{m.icon}</span>
              {expanded && (
                <span className="tm-module-text">
                  <span>{m.label}</span>
                  <span className="tm-muted tm-small">{m.description}</span>
                </span>
              )}
            </button>
          ))}
          <div className="tm-grow" />
          <button type="button" className="tm-module" onClick={toggleSidebar}>
            {expanded ? '收缩' : '展开'}
          </button>
        </nav>
      )}
      <div className="tm-main">
        {!fullscreen && (
          <header className="tm-titlebar">
            <span className="tm-mark">◆</span>
            <b>Tallowmere</b>
            <span className="tm-muted" title={`Tallowmere 客户端版本 ${APP_VERSION}`}>
              v{APP_VERSION}
            </span>
            <div className="tm-grow" />
            <button type="button" className="tm-icon-button" onClick={() => commitPanes({ ...panes, leftHidden: !panes.leftHidden })}>
              {panes.leftHidden ? '显示左栏' : '隐藏左栏'}
            </button>
            <button type="button" className="tm-icon-button" onClick={() => commitPanes({ ...panes, rightHidden: !panes.rightHidden })}>
              {panes.rightHidden ? '显示右栏' : '隐藏右栏'}
            </button>
            <button type="button" className="tm-icon-button" title="全屏 (F11)" onClick={() => void toggleFullscreen()}>
              ⤢
            </button>
            <button
              type="button"
              className="tm-icon-button"
              title="应用设置(知识引擎行为 / 日上限)"
              aria-label="应用设置"
              onClick={() => setSettingsOpen(true)}
            >
              ⚙
            </button>
            <button
              type="button"
              className="tm-icon-button tm-a-button"
              title={props.hasAnyModel ? 'AI · 已配置 · 点击重新配置' : 'AI 配置向导'}
              onClick={() => window.dispatchEvent(new CustomEvent('velko-open-ai-wizard', { detail: {} }))}
            >
              A{props.hasAnyModel && <span className="tm-dot" />}
            </button>
            <button
              type="button"
              className="tm-icon-button"
              onClick={() => activeWorkspaceId && openRecycleBin(activeWorkspaceId)}
            >
              回收站
            </button>
            <span className="tm-user-anchor">
              <button type="button" className="tm-user-button" onClick={() => setMenuOpen((v) => !v)} data-testid="user-button">
                <span className="tm-avatar">{initialOf(props.user)}</span>
                {userName}
              </button>
              {menuOpen && (
                <Suspense fallback={null}>
                  <UserMenu user={props.user} serverActions={props.serverActions} onClose={() => setMenuOpen(false)} />
                </Suspense>
              )}
            </span>
          </header>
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
                  onClose={(id) => tabStore.closeTab(id)}
                  onCloseOthers={(id) => tabStore.closeOtherTabs(id)}
                  onCloseRight={(id) => tabStore.closeRightTabs(id)}
                  onCloseAll={handleCloseAllTabs}
                  onReorder={(a, b) => tabStore.reorderTabs(a, b)}
                  onNewBrowser={handleNewBrowser}
                  onPin={(id) => tabStore.togglePinTab(id)}
                />
              )}
              <div className="tm-centre-body">
                <CentreContent tab={activeTab} />
              </div>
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
                  <aside className="tm-right" style={{ width: rightWidth }}>
                    <div className="tm-right-tabs" role="tablist">
                      {RIGHT_TABS.map((t) => (
                        <button
                          key={t.id}
                          type="button"
                          role="tab"
                          title={t.tip}
                          aria-selected={rightTab === t.id}
                          className={rightTab === t.id ? 'tm-active' : undefined}
                          onClick={() => setRightTab(t.id)}
                        >
                          {t.icon}
                        </button>
                      ))}
                    </div>
                    <div className="tm-pane-body tm-muted">{RIGHT_TABS.find((t) => t.id === rightTab)?.tip}</div>
                  </aside>
                </>
              ))}
          </div>
        ) : (
          <div className="tm-center-fill tm-muted">{MODULES.find((m) => m.id === module)?.label}</div>
        )}
      </div>
      {fullscreen && !browserActive && (
        <>
          <div className={`tm-fs-bar${topBar ? ' tm-shown' : ''}`}>
            全屏模式 <span className="tm-muted">按 F11 或 ESC 退出</span>
            <button type="button" className="tm-button" onClick={() => void setFullscreen(false)}>
              退出全屏
            </button>
          </div>
          <button type="button" className="tm-fs-exit" onClick={() => void setFullscreen(false)}>
            退出全屏 (ESC)
          </button>
        </>
      )}
      <ExplorerLayer />
      {settingsOpen && (
        <Suspense fallback={null}>
          <AppSettingsDialog onClose={() => setSettingsOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}
