// For the tool tests: workspaces held in memory behind the fake core, answering the catalogue,
// text and mutation commands the file tools call the way the core does.
import { FakeCore, installFakeCore } from '../../../lib/ipc/testing';
import type { ToolResult } from '../loop/types';
import { toolCatalogue, type FeatureTools } from './catalogue';
import type { ToolRegistry, ToolRunContext } from './registry';

export interface MemNode {
  id: string;
  workspaceId: string;
  parentId: string | null;
  name: string;
  type: 'file' | 'folder';
  text?: string;
  description?: string;
  tags?: string[];
  deleted?: boolean;
}

let counter = 0;
// Ids in the resource id form, so paths given as ids are recognised.
export function newId(): string {
  counter += 1;
  return `00000000-0000-4000-8000-${String(counter).padStart(12, '0')}`;
}

export class MemoryWorkspaces {
  readonly nodes = new Map<string, MemNode>();
  readonly spaces: Array<{ id: string; name: string }> = [];

  constructor(readonly core: FakeCore) {
    core
      .on('list_workspaces', () => this.spaces.map((s) => ({ ...s, type: 'normal', icon: null, description: null, locked: false })))
      .on('list_resource_children', (a) => {
        // As the core: a search text keeps the names that hold it, ASCII case folded.
        const q = typeof a.searchQuery === 'string' ? a.searchQuery.trim().toLowerCase() : '';
        const items = this.children(a.workspaceId as string, (a.parentId as string | null) ?? null)
          .filter((n) => q === '' || n.name.toLowerCase().includes(q))
          .map((n) => this.view(n));
        return { items, total: items.length, nextCursor: null };
      })
      .on('resolve_resource_path', (a) => {
        // As the core: exact names from the given folder, stopping at a miss or after a file.
        const found: unknown[] = [];
        let parent = (a.parentId as string | null) ?? null;
        for (const name of a.names as string[]) {
          const hit = this.children(a.workspaceId as string, parent).find((c) => c.name === name);
          if (!hit) break;
          found.push(this.view(hit));
          if (hit.type !== 'folder') break;
          parent = hit.id;
        }
        return found;
      })
      .on('list_resource_subtree', (a) => {
        // As the core: breadth first, each node with the index of its folder, cut at the limit.
        const limit = a.limit as number;
        const items: Array<Record<string, unknown>> = [];
        let level: Array<{ index: number | null; id: string | null }> = [{ index: null, id: (a.parentId as string | null) ?? null }];
        while (level.length > 0) {
          const next: typeof level = [];
          for (const folder of level) {
            for (const c of this.children(a.workspaceId as string, folder.id)) {
              if (items.length === limit) return { items, truncated: true };
              if (c.type === 'folder') next.push({ index: items.length, id: c.id });
              const { id, name, type, rawSizeBytes, updatedAt } = this.view(c) as Record<string, unknown>;
              items.push({ parentIndex: folder.index, id, name, type, ...(rawSizeBytes !== undefined ? { rawSizeBytes } : {}), updatedAt });
            }
          }
          level = next;
        }
        return { items, truncated: false };
      })
      .on('get_resource_node', (a) => {
        const n = this.nodes.get(a.resourceId as string);
        return n && !n.deleted && n.workspaceId === a.workspaceId ? this.view(n) : null;
      })
      .on('create_resource', (a) => {
        const p = a.params as { workspaceId: string; parentId: string | null; name: string; type: 'file' | 'folder' };
        if (this.children(p.workspaceId, p.parentId).some((c) => c.name === p.name)) throw `name already exists: ${p.name}`;
        return this.view(this.add(p.workspaceId, p.parentId, p.name, p.type, p.type === 'file' ? '' : undefined));
      })
      .on('update_resource', (a) => {
        const p = a.params as { resourceId: string; name: string | null; tags: string[] | null; description: string | null };
        const n = this.nodes.get(p.resourceId)!;
        if (p.name !== null) n.name = p.name;
        if (p.tags !== null) n.tags = p.tags;
        if (p.description !== null) n.description = p.description;
        return this.view(n);
      })
      .on('read_resource_text', (a) => this.nodes.get(a.resourceId as string)!.text ?? '')
      .on('write_resource_text', (a) => {
        this.nodes.get(a.resourceId as string)!.text = a.content as string;
        return {};
      })
      .on('soft_delete_resources', (a) => {
        for (const id of a.resourceIds as string[]) this.nodes.get(id)!.deleted = true;
        return null;
      })
      .on('move_resource', (a) => {
        const p = a.params as { resourceId: string; targetWorkspaceId: string; targetParentId: string | null };
        const n = this.nodes.get(p.resourceId)!;
        n.workspaceId = p.targetWorkspaceId;
        n.parentId = p.targetParentId;
        return this.view(n);
      })
      .on('deep_copy_resource', (a) => {
        const p = a.params as { resourceId: string; targetWorkspaceId: string; targetParentId: string | null; targetName?: string };
        const src = this.nodes.get(p.resourceId)!;
        return this.view(this.add(p.targetWorkspaceId, p.targetParentId, p.targetName ?? src.name, src.type, src.text));
      })
      .on('import_resources', (a) => {
        const p = a.params as { workspaceId: string; parentId: string | null; files: Array<{ fileName: string; bytes: number[] }> };
        // As the core: a file's Base64 content, when given, instead of its number array.
        const base64 = (a.contentsBase64 ?? []) as Array<string | null>;
        const head = (f: { bytes: number[] }, i: number) => (typeof base64[i] === 'string' ? atob(base64[i]!.slice(0, 88)) : String.fromCharCode(...f.bytes.slice(0, 64)));
        return p.files.map((f, i) => this.view(this.add(p.workspaceId, p.parentId, f.fileName, 'file', head(f, i))));
      });
  }

  space(name: string): string {
    const id = newId();
    this.spaces.push({ id, name });
    return id;
  }

  add(workspaceId: string, parentId: string | null, name: string, type: 'file' | 'folder', text?: string): MemNode {
    const n: MemNode = { id: newId(), workspaceId, parentId, name, type, text };
    this.nodes.set(n.id, n);
    return n;
  }

  // Makes the path's folders and, unless it ends with "/", its file with the text.
  put(workspaceId: string, path: string, text = ''): MemNode {
    const parts = path.split('/').filter((s) => s !== '');
    let parent: string | null = null;
    let node: MemNode | undefined;
    parts.forEach((name, i) => {
      const isFile = i === parts.length - 1 && !path.endsWith('/');
      node = this.children(workspaceId, parent).find((c) => c.name === name) ?? this.add(workspaceId, parent, name, isFile ? 'file' : 'folder', isFile ? text : undefined);
      parent = node.id;
    });
    return node!;
  }

  children(workspaceId: string, parentId: string | null): MemNode[] {
    return [...this.nodes.values()].filter((n) => n.workspaceId === workspaceId && n.parentId === parentId && !n.deleted);
  }

  // The live node at a path, for checking what a tool left behind.
  at(workspaceId: string, path: string): MemNode | undefined {
    let parent: string | null = null;
    let node: MemNode | undefined;
    for (const name of path.split('/').filter((s) => s !== '')) {
      node = this.children(workspaceId, parent).find((c) => c.name === name);
      if (!node) return undefined;
      parent = node.id;
    }
    return node;
  }

  relPath(n: MemNode): string {
    const names: string[] = [];
    for (let at: MemNode | undefined = n; at; at = at.parentId ? this.nodes.get(at.parentId) : undefined) names.unshift(at.name);
    return names.join('/');
  }

  view(n: MemNode) {
    return {
      id: n.id,
      name: n.name,
      type: n.type,
      updatedAt: '2026-01-02T03:04:05Z',
      relPath: this.relPath(n),
      ...(n.type === 'file' ? { rawSizeBytes: (n.text ?? '').length } : {}),
      ...(n.description !== undefined ? { description: n.description } : {}),
      ...(n.tags !== undefined ? { tags: n.tags } : {}),
    };
  }
}

export interface ToolBench {
  core: FakeCore;
  ws: MemoryWorkspaces;
  home: string;
  // The catalogue the bench calls into: the assistant's own tools and the feature sets given.
  tools: ToolRegistry;
  run(name: string, args: Record<string, unknown>, extra?: Partial<Omit<ToolRunContext, 'signal'>>): Promise<ToolResult>;
  uninstall(): void;
}

// A fake core with one workspace named "主空间" and a way to call the catalogue's tools in it.
export function toolBench(features: Partial<FeatureTools> = {}): ToolBench {
  const { core, uninstall } = installFakeCore(new FakeCore());
  const ws = new MemoryWorkspaces(core);
  const home = ws.space('主空间');
  const signal = new AbortController().signal;
  const tools = toolCatalogue(features);
  return {
    core,
    ws,
    home,
    uninstall,
    tools,
    run: (name, args, extra = {}) => {
      const tool = tools.find(name);
      if (!tool) throw new Error(`no tool ${name}`);
      return tool.run(args, { conversationId: 'c1', workspaceId: home, signal, ...extra });
    },
  };
}
