// Every browser tab's view, all mounted at once so hidden tabs keep their pages running.
import { setFullscreen } from '../../lib/fullscreen';
import { tabStore, type CenterTab } from '../tabs';
import { handToAssistant } from '../assistant/handover/intents';
import { BrowserView } from './BrowserView';

const PLACEHOLDER_TITLES = new Set(['', '新标签页', '网页']);

// What a page's new address changes in its tab record: the title follows the address while the
// title is still a placeholder or the old address.
export function urlUpdate(tab: Pick<CenterTab, 'title' | 'url'>, url: string): Partial<CenterTab> {
  const followsUrl = PLACEHOLDER_TITLES.has(tab.title) || tab.title === (tab.url ?? '');
  return followsUrl ? { url, title: url || '新标签页' } : { url };
}

// A page handed to the workspace's assistant, which asks about it; without a workspace nothing
// happens.
export function sendPageToAssistant(workspaceId: string | undefined, url: string, title: string): void {
  if (!workspaceId) return;
  handToAssistant({ workspaceId, type: 'browser-send-to-ai', payload: { workspaceId, url, title } });
}

export function BrowserTabs(props: {
  tabs: readonly CenterTab[];
  activeTabId: string;
  fullscreen: boolean;
  workspaceId?: string;
  currentFolderId?: string | null;
}) {
  return (
    <>
      {props.tabs
        .filter((t) => t.type === 'browser')
        .map((tab) => (
          <BrowserView
            key={tab.id}
            tabId={tab.id}
            url={tab.url ?? ''}
            visible={tab.id === props.activeTabId}
            fullscreen={props.fullscreen}
            onExitFullscreen={() => void setFullscreen(false)}
            workspaceId={props.workspaceId}
            currentFolderId={props.currentFolderId}
            onUpdateUrl={(url) => {
              const current = tabStore.tabs.find((t) => t.id === tab.id);
              if (current) tabStore.updateTab(tab.id, urlUpdate(current, url));
            }}
            onUpdateTitle={(title) => tabStore.updateTab(tab.id, { title })}
            onSendToAi={(url, title) => sendPageToAssistant(props.workspaceId, url, title)}
          />
        ))}
    </>
  );
}
