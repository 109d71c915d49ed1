// What every tool handler shares: results, argument readers and the refresh event that tells the
// explorer a workspace changed.
import { errorText } from '../../../lib/ipc';
import type { JsonSchema, ToolDefinition, ToolResult } from '../loop/types';

export function okResult(data: unknown): ToolResult {
  return { ok: true, data };
}

export function failResult(error: string, extra: Omit<ToolResult, 'ok' | 'error'> = {}): ToolResult {
  return { ok: false, error, ...extra };
}

export function defineTool(name: string, description: string, properties: Record<string, JsonSchema>, required: string[] = []): ToolDefinition {
  return { type: 'function', function: { name, description, parameters: { type: 'object', properties, required } } };
}

// A text argument trimmed; anything that is not a text reads as empty.
export function textArg(args: Record<string, unknown>, key: string): string {
  const v = args[key];
  return typeof v === 'string' ? v.trim() : '';
}

// A text argument as given (content keeps its blanks), or undefined when absent or not a text.
export function rawTextArg(args: Record<string, unknown>, key: string): string | undefined {
  const v = args[key];
  return typeof v === 'string' ? v : undefined;
}

export function boolArg(args: Record<string, unknown>, key: string, fallback: boolean): boolean {
  const v = args[key];
  return typeof v === 'boolean' ? v : fallback;
}

// An integer argument: a number (or a numeric text, as models often send) rounded down, else the
// default; then kept inside [min, max].
export function intArg(args: Record<string, unknown>, key: string, fallback: number, min: number, max: number): number {
  const v = args[key];
  let n = fallback;
  if (typeof v === 'number' && Number.isFinite(v)) n = Math.floor(v);
  else if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) n = Math.floor(Number(v));
  return Math.min(max, Math.max(min, n));
}

// A list of texts, blanks dropped; undefined when the argument is not an array.
export function textListArg(args: Record<string, unknown>, key: string): string[] | undefined {
  const v = args[key];
  if (!Array.isArray(v)) return undefined;
  return v.filter((x): x is string => typeof x === 'string').map((x) => x.trim()).filter((x) => x !== '');
}

// ⟪p⟫ of the tool messages: the value between straight double quotes.
export function quoted(value: string): string {
  return `"${value}"`;
}

export const RESOURCE_METADATA_UPDATED = 'velko-resource-metadata-updated';

export function raiseWindowEvent(name: string, detail: unknown): void {
  if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
  const Ctor = (globalThis as { CustomEvent?: typeof CustomEvent }).CustomEvent;
  window.dispatchEvent(Ctor ? new Ctor(name, { detail }) : ({ type: name, detail } as unknown as Event));
}

// Tells the open views of the workspace to reload after a tool changed it.
export function announceWorkspaceChanged(workspaceId: string): void {
  raiseWindowEvent(RESOURCE_METADATA_UPDATED, { workspaceId, changed: true, resourceId: '' });
}

// A core failure as the tool's error text, unchanged.
export function coreError(error: unknown): ToolResult {
  return failResult(errorText(error));
}
