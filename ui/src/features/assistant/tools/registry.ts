// The assistant's tools beyond the loop's own. Each feature that gives the assistant tools
// exports them as `AssistantTool`s and `catalogue.ts` registers them; the chat panel's runs offer
// the registered definitions to the model and dispatch its calls here.
import { errorText } from '../../../lib/ipc';
import type { ToolDefinition, ToolResult } from '../loop/types';
import { withoutComputerPaths } from './local_paths';

export interface ToolRunContext {
  conversationId: string;
  // The workspace the conversation belongs to: model-given paths resolve inside it.
  workspaceId: string;
  // The folder open in the explorer, where a tool puts new files when no path says where.
  currentFolderId?: string | null;
  // The browser tab that was the active centre tab when the run started.
  activeBrowserTabId?: string | null;
  // Asks the run's chat model one question without tools and answers its text; rejects with the
  // model's failure. Missing where no model is at hand.
  askModel?: AskToolModel;
  signal: AbortSignal;
}

export type AskToolModel = (request: { system: string; user: string; temperature: number }, signal: AbortSignal) => Promise<string>;

export interface AssistantTool {
  definition: ToolDefinition;
  // Checks the arguments (in the tool's own order) and runs the call. A throw becomes
  // {ok:false, error} with the thrown text, as the loop does for every tool.
  run(args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult>;
}

export class ToolRegistry {
  private readonly tools = new Map<string, AssistantTool>();
  private readonly sources: Array<() => readonly AssistantTool[]> = [];
  private offered: (definition: ToolDefinition) => boolean = () => true;

  // Adds tools; a second tool of a name already registered is a programming error and throws.
  register(list: readonly AssistantTool[]): void {
    for (const tool of list) {
      const name = tool.definition.function.name;
      if (this.tools.has(name)) throw new Error(`tool registered twice: ${name}`);
      this.tools.set(name, guarded(tool));
    }
  }

  // Adds tools that come and go (the user's plugins): asked afresh at every lookup.
  addSource(source: () => readonly AssistantTool[]): void {
    this.sources.push(source);
  }

  private current(): AssistantTool[] {
    const fixed = [...this.tools.values()];
    const names = new Set(this.tools.keys());
    const extra = this.sources.flatMap((s) => s()).filter((t) => !names.has(t.definition.function.name));
    return [...fixed, ...extra.map(guarded)];
  }

  find(name: string): AssistantTool | undefined {
    return this.tools.get(name) ?? this.current().find((t) => t.definition.function.name === name);
  }

  // Decides which registered tools the model is offered; every tool stays callable by name.
  setOfferFilter(offered: (definition: ToolDefinition) => boolean): void {
    this.offered = offered;
  }

  // The definitions the model is offered now.
  definitions(): ToolDefinition[] {
    return this.allDefinitions().filter((d) => this.offered(d));
  }

  allDefinitions(): ToolDefinition[] {
    return this.current().map((t) => t.definition);
  }

  names(): string[] {
    return this.current().map((t) => t.definition.function.name);
  }
}

// Saved site passwords never reach a stored conversation or a model, whatever a core answer holds.
export function withoutPasswords<T>(value: T): T {
  if (Array.isArray(value)) return value.map(withoutPasswords) as T;
  if (typeof value !== 'object' || value === null) return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) if (k !== 'password') out[k] = withoutPasswords(v);
  return out as T;
}

// A handler's throw (a core error passed on) becomes its failure text, and every result loses its
// password fields and names no path of the computer (local_paths.ts).
function guarded(tool: AssistantTool): AssistantTool {
  return {
    definition: tool.definition,
    run: async (args, ctx) => {
      let result: ToolResult;
      try {
        result = withoutPasswords(await tool.run(args, ctx));
      } catch (error) {
        result = { ok: false, error: errorText(error) };
      }
      return withoutComputerPaths(result);
    },
  };
}
