// The title bar: the product and its version, the pane and full-screen toggles, the settings, the
// model wizard, the recycle bin of the active workspace and the user menu.
import { OPEN_WIZARD_EVENT } from '../ai-settings/settings';
import { Suspense, useState } from 'react';
import { APP_VERSION } from '../../lib/app';
import { initialOf, UserMenu, type UserInfo } from '../auth';
import { openRecycleBin } from '../explorer';
import { toggleFullscreen } from '../../lib/fullscreen';
import type { PaneWidths } from './panes';

export function TitleBar(props: {
  user: UserInfo | null;
  serverActions: boolean;
  hasAnyModel?: boolean;
  panes: PaneWidths;
  onPanes: (next: PaneWidths) => void;
  activeWorkspaceId: string | null;
  onSettings: () => void;
}) {
  const { panes, onPanes } = props;
  const [menuOpen, setMenuOpen] = useState(false);
  const userName = props.user?.userName || props.user?.loginName || '用户';
  return (
    <header className="tm-titlebar">
      <span className="tm-mark">◆</span>
      <b>Tallowmere</b>
      <span className="tm-muted" title={`Tallowmere 客户端版本 ${APP_VERSION}`}>
        v{APP_VERSION}
      </span>
      <div className="tm-grow" />
      <button type="button" className="tm-icon-button" onClick={() => onPanes({ ...panes, leftHidden: !panes.leftHidden })}>
        {panes.leftHidden ? '显示左栏' : '隐藏左栏'}
      </button>
      <button type="button" className="tm-icon-button" onClick={() => onPanes({ ...panes, rightHidden: !panes.rightHidden })}>
        {panes.rightHidden ? '显示右栏' : '隐藏右栏'}
      </button>
      <button type="button" className="tm-icon-button" title="全屏 (F11)" onClick={() => void toggleFullscreen()}>
        ⤢
      </button>
      <button type="button" className="tm-icon-button" title="应用设置(知识引擎行为 / 日上限)" aria-label="应用设置" onClick={props.onSettings}>
        ⚙
      </button>
      <button
        type="button"
        className="tm-icon-button tm-a-button"
        title={props.hasAnyModel ? 'AI · 已配置 · 点击重新配置' : 'AI 配置向导'}
        onClick={() => window.dispatchEvent(new CustomEvent(OPEN_WIZARD_EVENT, { detail: {} }))}
      >
        A{props.hasAnyModel && <span className="tm-dot" />}
      </button>
      <button type="button" className="tm-icon-button" onClick={() => props.activeWorkspaceId && openRecycleBin(props.activeWorkspaceId)}>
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
  );
}
