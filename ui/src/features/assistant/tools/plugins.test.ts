import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  PLUGIN_STORAGE_KEY,
  PluginRegistry,
  WORKER_SOURCE,
  pluginCodeProblem,
  pluginGenerate,
  pluginToolDefinitions,
  pluginRegistry,
  runPluginCode,
  type PluginSandbox,
  type SandboxMessage,
} from './plugins';
import { toolBench, type ToolBench } from './testkit';

// The worker program in a Node worker thread: the same code the page's sandbox frame starts.
const SHIM = `"use strict";
const { parentPort } = require('node:worker_threads');
globalThis.postMessage = (m) => parentPort.postMessage(m);
globalThis.onmessage = null;
parentPort.on('message', (m) => globalThis.onmessage && globalThis.onmessage({ data: m }));
`;

async function nodeSandbox(): Promise<PluginSandbox> {
  const moduleName = 'node:worker_threads';
  const { Worker } = (await import(/* @vite-ignore */ moduleName)) as {
    Worker: new (src: string, o: { eval: true }) => { on(e: string, f: (m: unknown) => void): void; postMessage(m: unknown): void; terminate(): Promise<number> };
  };
  return (onMessage) => {
    const w = new Worker(SHIM + WORKER_SOURCE, { eval: true });
    w.on('message', (m) => onMessage(m as SandboxMessage));
    w.on('error', (e) => onMessage({ type: 'done', error: String((e as Error).message) }));
    return { post: (m) => w.postMessage(m), terminate: () => void w.terminate() };
  };
}

class MemoryStorage {
  private readonly m = new Map<string, string>();
  getItem(k: string) {
    return this.m.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.m.set(k, v);
  }
  removeItem(k: string) {
    this.m.delete(k);
  }
}

let b: ToolBench;
beforeEach(() => {
  b = toolBench();
  (globalThis as unknown as { localStorage: MemoryStorage }).localStorage = new MemoryStorage();
  pluginRegistry.reset();
});
afterEach(() => {
  b.uninstall();
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

describe('the static check', () => {
  it.each([
    ['window.open("x")', '禁止访问 window'],
    ['return fetch("http://x")', '禁止使用 fetch'],
    ['document.cookie', '禁止访问 document'],
    ['eval("1")', '禁止使用 eval'],
    ['setTimeout(f, 1)', '禁止使用 setTimeout'],
    ['process.exit()', '禁止访问 process'],
    ['globalThis.x', '禁止访问 globalThis'],
    ['return { ok: true, data: args.a + 1 }', undefined],
  ])('%s → %s', (code, reason) => {
    expect(pluginCodeProblem(code)).toBe(reason);
  });
});

describe('plugin_generate and the registry', () => {
  const tool = { name: 'count_files', description: '数文件', parameters: '{"type":"object","properties":{"path":{"type":"string"}}}', executorCode: 'const l = await ctx.fs.listDir(args.path); return { ok: true, data: l.length };' };

  it('registers an enabled plugin whose tools are offered under their prefixed names', async () => {
    const r = await b.run('plugin_generate', { name: '文件计数', description: '统计', tools: [tool] });
    expect(r.ok).toBe(true);
    const { pluginId, message } = r.data as { pluginId: string; message: string };
    expect(pluginId).toMatch(/^[0-9a-z]{6}-[0-9a-z]{4}$/);
    expect(message).toBe(`插件 "文件计数" 已创建并启用。你现在可以使用 plugin_${pluginId}_count_files 工具了。`);
    const def = b.tools.definitions().find((d) => d.function.name === `plugin_${pluginId}_count_files`);
    expect(def?.function.description).toBe(`[插件:${pluginId}] 数文件`);
    expect(def?.function.parameters).toEqual({ type: 'object', properties: { path: { type: 'string' } } });
    pluginRegistry.setEnabled(pluginId, false);
    expect(pluginToolDefinitions()).toEqual([]);
    // A second plugin of the same name replaces the first.
    await b.run('plugin_generate', { name: '文件计数', description: '统计2', tools: [{ ...tool, parameters: 'not json' }] });
    expect(pluginRegistry.list().filter((p) => p.manifest.author === 'ai')).toHaveLength(1);
    expect(pluginToolDefinitions()[0].function.parameters).toEqual({ type: 'object', properties: {} });
  });

  it.each([
    [{ name: 'p', description: 'd', tools: [] }, '插件必须至少包含一个工具'],
    [{ name: 'p', description: 'd', tools: [{ ...tool, executorCode: 'window.close()' }] }, '工具 "count_files" 代码安全校验不通过: 禁止访问 window'],
  ])('refuses %j and stores nothing', async (args, error) => {
    expect(await pluginGenerate(args)).toEqual({ ok: false, error });
    expect(pluginRegistry.list().filter((p) => p.manifest.author !== 'bundled')).toEqual([]);
  });

  it('keeps the bundles, resets a corrupt store and keeps a switch across registrations', () => {
    localStorage.setItem(PLUGIN_STORAGE_KEY, '{broken');
    const reg = new PluginRegistry();
    expect(reg.list().map((r) => r.manifest.id)).toContain('multimedia-processing');
    reg.setEnabled('multimodal', false);
    const again = new PluginRegistry();
    expect(again.isBundleEnabled('multimodal')).toBe(false);
    expect(again.remove('multimodal')).toBe(false);
  });
});

describe('plugin execution', () => {
  const ctx = () => ({ conversationId: 'c', workspaceId: b.home, signal: new AbortController().signal });

  it('answers the ctx API from the workspace and keeps commands to plugin_ ones', async () => {
    b.ws.put(b.home, 'docs/a.txt', 'hello');
    const sandbox = await nodeSandbox();
    const code = `
      const list = await ctx.fs.listDir('docs');
      const text = await ctx.fs.readText('docs/a.txt');
      await ctx.fs.writeText('out/b.txt', text.toUpperCase());
      let refused = '';
      try { await ctx.invoke('soft_delete_resources', {}); } catch (e) { refused = e.message; }
      let missing = '';
      try { await ctx.fs.readText('nope.txt'); } catch (e) { missing = e.message; }
      return { ok: true, data: { list, exists: await ctx.fs.exists('out/b.txt'), refused, missing } };`;
    const r = await runPluginCode(code, {}, ctx(), sandbox);
    expect(r).toEqual({
      ok: true,
      data: { list: [{ name: 'a.txt', isDir: false, size: 5 }], exists: true, refused: '插件无权调用命令: soft_delete_resources(仅允许 plugin_ 前缀)', missing: '读取失败: 路径不存在: nope.txt' },
    });
    expect(b.ws.at(b.home, 'out/b.txt')?.text).toBe('HELLO');
  });

  it.each([
    ['while (true) {}', '插件执行超时(>1s)'],
    ['return {', /^插件代码编译失败: /],
    ['throw new Error("boom")', '插件执行异常: boom'],
    ['return 42', '插件返回值必须是 {ok:true, data} 或 {ok:false, error}'],
    ['return { ok: false, error: "不行" }', '不行'],
    ['return { ok: true, data: [typeof fetch, typeof postMessage, typeof self, [].constructor.constructor("return typeof window")()] }', undefined],
  ])('%s', async (code, expected) => {
    // Only the endless loop meets the short limit; the others get room for a slow worker start.
    const r = await runPluginCode(code, {}, ctx(), await nodeSandbox(), code.startsWith('while') ? 1000 : 10000);
    if (expected === undefined) expect(r).toEqual({ ok: true, data: ['undefined', 'undefined', 'undefined', 'undefined'] });
    else if (expected instanceof RegExp) expect(r.error).toMatch(expected);
    else expect(r.error).toBe(expected);
    expect(b.core.calls).toEqual([]);
  });
});

describe('what the model is offered', () => {
  it('offers the core set always, bundle tools while their bundle is on, and never tools of neither', async () => {
    const offered = () => b.tools.definitions().map((d) => d.function.name);
    expect(offered()).toEqual(expect.arrayContaining(['fs_list', 'fs_parse', 'memory_recall', 'web_search', 'fs_download']));
    expect(offered()).not.toContain('plugin_generate');
    pluginRegistry.setEnabled('browser-automation', false);
    pluginRegistry.setEnabled('file-enhance', false);
    expect(offered()).not.toContain('web_search');
    expect(offered()).not.toContain('fs_download');
    expect(offered()).toContain('fs_write');
    expect(b.tools.find('web_search')).toBeDefined();
  });

  it('offers the ffmpeg tools only once ffmpeg is found', async () => {
    const { refreshFfmpegAvailability } = await import('../../../lib/ffmpeg');
    b.core.on('ffmpeg_check_availability', () => false);
    await refreshFfmpegAvailability();
    expect(b.tools.definitions().map((d) => d.function.name)).not.toContain('fs_media_convert');
    b.core.on('ffmpeg_check_availability', () => true);
    await refreshFfmpegAvailability();
    expect(b.tools.definitions().map((d) => d.function.name)).toContain('fs_media_convert');
  });
});
