// The skills page: the preset bundles and the user's own skills, switched on and off, the user's
// skills made and deleted, ffmpeg installed or removed for the media bundle, and the chat in
// which the model writes plugins.
import { useEffect, useState } from 'react';
import { assistantTools } from '../catalogue';
import { bundleOf } from '../../assistant/tools/bundles';
import { FfmpegInstallCard } from '../../backups';
import { pluginRegistry, type PluginRecord } from '../../assistant/tools/plugins';
import { AiChatPanel } from '../AiChatPanel';
import { PLUGIN_CHAT_PROFILE, pluginChatWorkspace } from './pluginChat';
import { customSkillManifest, skillInputProblem } from './skills';
import './skills.css';

function usePlugins(): PluginRecord[] {
  const [, setVersion] = useState(0);
  useEffect(() => {
    const stop = pluginRegistry.subscribe(() => setVersion((v) => v + 1));
    return () => void stop();
  }, []);
  return pluginRegistry.list();
}

function toolCount(record: PluginRecord): number {
  if (record.manifest.author !== 'bundled') return record.manifest.tools.length;
  return assistantTools.allDefinitions().filter((d) => bundleOf(d.function.name) === record.manifest.id).length;
}

function SkillRow(props: { record: PluginRecord; removable: boolean }) {
  const { manifest, enabled } = props.record;
  return (
    <li className="tm-skill" data-testid={`skill-${manifest.id}`}>
      <span className="tm-skill-icon">{manifest.icon}</span>
      <span className="tm-skill-text">
        <strong>{manifest.name}</strong>
        <span className="tm-muted tm-small">
          {manifest.description} · {toolCount(props.record)} 个工具 · v{manifest.version}
        </span>
      </span>
      <label>
        <input type="checkbox" checked={enabled} onChange={(e) => pluginRegistry.setEnabled(manifest.id, e.target.checked)} />
        {enabled ? '已启用' : '已停用'}
      </label>
      {props.removable && (
        <button type="button" onClick={() => pluginRegistry.remove(manifest.id)}>
          删除
        </button>
      )}
    </li>
  );
}

function NewSkillForm() {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [problem, setProblem] = useState('');
  const create = () => {
    const p = skillInputProblem(name, description);
    setProblem(p ?? '');
    if (p) return;
    pluginRegistry.register(customSkillManifest(name, description));
    setName('');
    setDescription('');
  };
  return (
    <div className="tm-skill-new">
      <input placeholder="技能名称" value={name} onChange={(e) => setName(e.target.value)} />
      <input placeholder="技能描述" value={description} onChange={(e) => setDescription(e.target.value)} />
      <button type="button" onClick={create}>
        新建技能
      </button>
      {problem && <span className="tm-error">{problem}</span>}
    </div>
  );
}

export function SkillsPage() {
  const records = usePlugins();
  const bundles = records.filter((r) => r.manifest.author === 'bundled');
  const custom = records.filter((r) => r.manifest.author !== 'bundled');
  return (
    <div className="tm-skills" data-testid="skills-page">
      <h2>技能管理</h2>
      <h3>预置技能包</h3>
      <ul>
        {bundles.map((r) => (
          <SkillRow key={r.manifest.id} record={r} removable={false} />
        ))}
      </ul>
      <FfmpegInstallCard />
      <h3>自定义技能</h3>
      {custom.length === 0 && <p className="tm-muted">还没有自定义技能。</p>}
      <ul>
        {custom.map((r) => (
          <SkillRow key={r.manifest.id} record={r} removable />
        ))}
      </ul>
      <NewSkillForm />
      <section className="tm-skill-chat" data-testid="plugin-chat">
        <h3>🧩 插件开发</h3>
        <AiChatPanel
          workspace={{ id: pluginChatWorkspace(), name: '插件开发' }}
          profile={PLUGIN_CHAT_PROFILE}
          hint="描述你想要的工具,例如:“统计某个文件夹里每种扩展名的文件数”"
          placeholder="描述想要的插件功能... (Enter 发送,Shift+Enter 换行)"
        />
      </section>
    </div>
  );
}
