// The module bar on the far left: expanded with labels and descriptions, or icons only.
import { useState } from 'react';
import { readScopedText, writeScopedText } from '../../lib/storage';
import { useWindowEvent } from '../../lib/ui';
import { PROFILE_CHANGED_EVENT } from '../profile';

export const MODULES = [
  { id: 'files', label: '文件管理', description: '空间 / 目录 / 文件三栏管理', icon: '🗂️' },
  { id: 'assistants', label: '助理管理', description: 'AI 助理 / 大模型工作流(开发中)', icon: '🤖' },
  { id: 'plugins', label: '技能管理', description: '安装 / 启用 / 管理 AI 技能插件', icon: '🧩' },
] as const;
export type ModuleId = (typeof MODULES)[number]['id'];

const SIDEBAR_KEY = 'velko.moduleSidebar.expanded';
const storedExpanded = () => readScopedText(SIDEBAR_KEY) !== '0';

export function ModuleBar(props: { module: ModuleId; onSelect: (id: ModuleId) => void }) {
  const [expanded, setExpanded] = useState(storedExpanded);
  useWindowEvent(PROFILE_CHANGED_EVENT, () => setExpanded(storedExpanded()));
  const toggle = () => {
    writeScopedText(SIDEBAR_KEY, expanded ? '0' : '1');
    setExpanded(!expanded);
  };
  return (
    <nav className={`tm-modules${expanded ? ' tm-expanded' : ''}`} aria-label="模块导航栏">
      {MODULES.map((m) => (
        <button
          key={m.id}
          type="button"
          className={`tm-module${props.module === m.id ? ' tm-active' : ''}`}
          title={expanded ? undefined : `${m.label} · ${m.description}`}
          onClick={() => props.onSelect(m.id)}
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
      <button type="button" className="tm-module" onClick={toggle}>
        {expanded ? '收缩' : '展开'}
      </button>
    </nav>
  );
}
