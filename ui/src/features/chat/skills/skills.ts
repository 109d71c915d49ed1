// The user's own skills: named and described on the skills page, with no tools until a plugin
// chat or plugin_generate gives them some.
import type { PluginManifest } from '../../assistant/tools/plugins';

export function skillInputProblem(name: string, description: string): string | undefined {
  if (name.trim() === '') return '请输入技能名称';
  if (description.trim() === '') return '请输入技能描述';
  return undefined;
}

export function customSkillId(name: string, now = Date.now()): string {
  return `${name.trim().toLowerCase().replace(/[^a-z0-9]/g, '-')}-${now.toString(36).slice(-4)}`;
}

export function customSkillManifest(name: string, description: string, now = Date.now()): PluginManifest {
  const at = new Date(now).toISOString();
  return { id: customSkillId(name, now), name: name.trim(), icon: '🔧', description: description.trim(), version: '1.0.0', tools: [], author: 'user', createdAt: at, updatedAt: at };
}
