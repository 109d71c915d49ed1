// The tool pane on the right: its tabs and the content of the selected one.
import { lazy, Suspense, useEffect, useState, useSyncExternalStore } from 'react';
import type { PanelWorkspace } from '../chat/runState';
import type { RenderPreview } from '../details';
import { publishedTemplateFields, subscribeTemplateFields, TemplateFieldPanel } from '../templates';

// The chat panel carries the assistant, its tools and the Markdown renderer, most of the interface's
// code: it loads after the workbench's first frame instead of in front of it (its script, read
// and run beside the start, would hold that frame back). It is shown by a state update once
// loaded rather than through a suspended lazy component, whose reveal React holds back until
// 300 ms after its fallback was shown.
type ChatPanelModule = typeof import('../chat/AiChatPanel');
let chatPanel: ChatPanelModule | undefined;
let chatPanelLoad: Promise<ChatPanelModule> | undefined;

// The chat panel's module; a load that failed is tried again at the next call.
function loadChatPanel(): Promise<ChatPanelModule> {
  chatPanelLoad ??= import('../chat/AiChatPanel').then(
    (m) => (chatPanel = m),
    (error: unknown) => {
      chatPanelLoad = undefined;
      throw error;
    },
  );
  return chatPanelLoad;
}

// The loaded chat panel module, or undefined while it loads (a failed load leaves the pane empty
// until the panel is shown again).
function useChatPanel(): ChatPanelModule | undefined {
  const [loaded, setLoaded] = useState(chatPanel);
  useEffect(() => {
    if (loaded) return;
    let live = true;
    // Once the frame this mount makes is drawn.
    const frame = requestAnimationFrame(() =>
      setTimeout(() =>
        loadChatPanel().then(
          (m) => live && setLoaded(m),
          (error: unknown) => console.warn('[right-pane] the chat panel did not load:', error),
        ),
      ),
    );
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [loaded]);
  return loaded;
}

function ChatPane(props: { workspace: PanelWorkspace }) {
  const panel = useChatPanel();
  return panel ? <panel.AiChatPanel workspace={props.workspace} /> : <div className="tm-pane-body" />;
}
// The details views bring the Markdown renderer: loaded when one of their tabs is first chosen.
const DetailsPane = lazy(() => import('../details/DetailsPane').then((m) => ({ default: m.DetailsPane })));
// The data table tab's panels come with the data table rules.
const DataTableSidePanel = lazy(() => import('../datatable/panel/SidePanel').then((m) => ({ default: m.DataTableSidePanel })));
const HistoryList = lazy(() => import('../chat/HistoryList').then((m) => ({ default: m.HistoryList })));

export const RIGHT_TABS = [
  { id: 'ai', tip: 'AI 对话', icon: '💬' },
  { id: 'history', tip: '历史对话', icon: '🕘' },
  { id: 'detail', tip: '基本信息', icon: 'ℹ️' },
  { id: 'metadata', tip: '摘要', icon: '📝' },
  { id: 'data_table', tip: '数据表', icon: '📊' },
  { id: 'recognition', tip: '识别结果', icon: '🔎' },
] as const;
export type RightTab = (typeof RIGHT_TABS)[number]['id'];

export function RightPane(props: { width: number; tab: RightTab; onTab: (tab: RightTab) => void; workspace?: PanelWorkspace; renderPreview?: RenderPreview }) {
  // An open template engine view with fields shows them ahead of the data table's own content.
  const templateFields = useSyncExternalStore(subscribeTemplateFields, publishedTemplateFields);
  return (
    <aside className="tm-right" style={{ width: props.width }}>
      <div className="tm-right-tabs" role="tablist">
        {RIGHT_TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            title={t.tip}
            aria-selected={props.tab === t.id}
            className={props.tab === t.id ? 'tm-active' : undefined}
            onClick={() => props.onTab(t.id)}
          >
            {t.icon}
          </button>
        ))}
      </div>
      {props.tab === 'ai' && props.workspace ? (
        <ChatPane key={props.workspace.id} workspace={props.workspace} />
      ) : props.tab === 'history' && props.workspace ? (
        <Suspense fallback={<div className="tm-pane-body" />}>
          <HistoryList key={props.workspace.id} workspaceId={props.workspace.id} onOpened={() => props.onTab('ai')} />
        </Suspense>
      ) : props.tab === 'detail' || props.tab === 'metadata' || props.tab === 'recognition' ? (
        <Suspense fallback={<div className="tm-pane-body" />}>
          <DetailsPane tab={props.tab} renderPreview={props.renderPreview} />
        </Suspense>
      ) : props.tab === 'data_table' && templateFields && templateFields.fields.length > 0 ? (
        <TemplateFieldPanel />
      ) : props.tab === 'data_table' ? (
        <Suspense fallback={<div className="tm-pane-body" />}>
          <DataTableSidePanel />
        </Suspense>
      ) : (
        <div className="tm-pane-body tm-muted">{RIGHT_TABS.find((t) => t.id === props.tab)?.tip}</div>
      )}
    </aside>
  );
}
