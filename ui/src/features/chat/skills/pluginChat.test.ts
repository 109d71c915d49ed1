import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import { setProfileScope } from '../../../lib/storage';
import { installMemoryStorage } from '../../../testing/memoryStorage';
import { addModel, addVendor, setScenarioBinding } from '../../ai-settings/settings';
import type { ChatResult } from '../../assistant/client/gateway';
import { ConversationStore } from '../../assistant/conversations/store';
import type { CallModel, ModelRequest } from '../../assistant/loop/loop';
import { activeRuns } from '../runState';
import { startRun } from '../runs';
import { pluginRegistry } from '../../assistant/tools/plugins';
import { PLUGIN_CHAT_NO_MODEL, PLUGIN_CHAT_PROFILE, pluginChatWorkspace, resolvePluginChatModel } from './pluginChat';

let core: FakeCore;
let uninstall: () => void;
beforeEach(() => {
  installMemoryStorage();
  (globalThis as { indexedDB?: unknown }).indexedDB = new IDBFactory();
  setProfileScope('user-1');
  ({ core, uninstall } = installFakeCore());
  core.on('tool_usage_log', () => null).on('ai_vendor_key_status', () => []);
});
afterEach(() => uninstall());

const generateCall = (id: string, name: string) => ({
  content: '',
  tool_calls: [
    {
      id,
      type: 'function' as const,
      function: {
        name: 'plugin_generate',
        arguments: JSON.stringify({
          name,
          description: '统计文件',
          icon: '📊',
          tools: [{ name: 'count_files', description: '统计', parameters: '{"type":"object","properties":{}}', executorCode: 'return { ok: true, data: 1 };' }],
        }),
      },
    },
  ],
});

async function chat(replies: ChatResult[], profile = PLUGIN_CHAT_PROFILE, withModel = true) {
  const store = new ConversationStore('user-1');
  await store.ready;
  const conversationId = store.getOrCreateCurrent(pluginChatWorkspace()).conversationId;
  store.appendMessage(conversationId, { role: 'user', content: '帮我做一个统计文件数的插件' });
  const requests: ModelRequest[] = [];
  const callModel: CallModel = async (request) => {
    requests.push(request);
    return replies.shift() ?? { content: '插件已就绪' };
  };
  // plugin_generate always asks: the user approves every card.
  const approved: string[] = [];
  const stop = activeRuns.subscribe(() => {
    for (const p of activeRuns.state[conversationId]?.pendingApprovals ?? []) {
      approved.push(p.call.function.name);
      p.resolve('approve');
    }
  });
  try {
    await startRun({ store, conversationId, workspace: { id: pluginChatWorkspace(), name: '插件开发' }, callModel: withModel ? callModel : undefined, profile });
  } finally {
    stop();
  }
  return { requests, store, conversationId, approved };
}

describe('the plugin-development chat', () => {
  it('runs with its own prompt and only plugin_generate, touching no workspace', async () => {
    const { requests, store, conversationId, approved } = await chat([generateCall('g1', '文件统计')]);
    expect(approved).toEqual(['plugin_generate']);
    const system = String(requests[0].messages[0].content);
    expect(system.startsWith('你是 Tallowmere 插件开发助手,专门帮助用户创建自定义工具插件。')).toBe(true);
    for (const section of ['## 插件结构', '## 执行代码规则', '## 开发步骤', '## 提醒']) expect(system).toContain(section);
    expect(requests[0].tools.map((t) => t.function.name)).toEqual(['plugin_generate']);
    expect(core.commands()).not.toContain('list_resource_children');
    const created = pluginRegistry.list().find((r) => r.manifest.name === '文件统计')!;
    expect(created).toMatchObject({ enabled: true, manifest: { author: 'ai', icon: '📊' } });
    // The model reads the tool's answer as it is.
    const toolMessage = requests[1].messages.find((m) => m.role === 'tool')!;
    expect(JSON.parse(String(toolMessage.content))).toEqual({
      ok: true,
      data: { pluginId: created.manifest.id, name: '文件统计', toolCount: 1, message: `插件 "文件统计" 已创建并启用。你现在可以使用 plugin_${created.manifest.id}_count_files 工具了。` },
    });
    expect(store.getConversation(conversationId)!.workspaceId).toBe('__plugins__');
  });

  it('stops at 15 rounds without offering to go on', async () => {
    const endless = Array.from({ length: 40 }, (_, k) => generateCall(`g${k}`, `循环${k}`));
    const { requests, conversationId } = await chat(endless);
    expect(requests.length).toBe(15);
    expect(activeRuns.state[conversationId]?.running).toBeFalsy();
  });

  it('uses the code-interpreter model first and names the missing model in its own words', async () => {
    expect(await resolvePluginChatModel()).toBeUndefined();
    const { conversationId } = await chat([], PLUGIN_CHAT_PROFILE, false);
    expect(activeRuns.state[conversationId]?.error).toContain(PLUGIN_CHAT_NO_MODEL);
  });

  it('prefers the code-interpreter binding over the chat model', async () => {
    const { createdId } = addVendor('custom', '代码厂家');
    addModel(createdId, { id: 'coder-1', category: 'chat', capabilities: ['chat'], enabled: true });
    setScenarioBinding('code-interpreter', { vendorId: createdId, modelId: 'coder-1', category: 'chat' });
    expect((await resolvePluginChatModel())?.model.id).toBe('coder-1');
  });

  it('keeps an edited plugin in a conversation of its own', () => {
    expect([pluginChatWorkspace(), pluginChatWorkspace('abc123-x1y2')]).toEqual(['__plugins__', '__plugins__abc123-x1y2']);
  });
});
