// What the agent loop exchanges with the model, the tools and the chat panel.
import type { WireMessage, WireToolCall } from '../conversations/types';

export type { WireMessage, WireToolCall };

export interface JsonSchema {
  type?: string;
  properties?: Record<string, JsonSchema>;
  required?: string[];
  enum?: unknown[];
  items?: JsonSchema;
  minItems?: number;
  description?: string;
}

export interface ToolDefinition {
  type: 'function';
  function: { name: string; description: string; parameters: JsonSchema };
  supportedExtensions?: string[];
  isAvailable?: () => boolean;
}

export interface ToolPause {
  kind: string;
  requestId: string;
  [key: string]: unknown;
}

export interface ToolResult {
  ok: boolean;
  data?: unknown;
  error?: string;
  errorCode?: string;
  code?: string;
  pause?: ToolPause;
  [key: string]: unknown;
}

// One call as the tool statistics record it: denied calls carry no duration.
export interface HandledCall {
  name: string;
  argumentsText: string;
  result: ToolResult;
  denied: boolean;
  durationMs: number | null;
}

export type ApprovalMode = 'auto_all' | 'auto_safe' | 'ask_each';
export type ApprovalAnswer = 'approve' | 'deny';

export type LoopStatus = 'thinking' | 'tool_running' | 'done' | 'error' | 'max_iterations' | 'awaiting_user';

export interface SubAgentProgress {
  total: number;
  completed: number;
  running: number;
  finished: number;
}

export interface LoopUpdate {
  messages: WireMessage[];
  iteration: number;
  status: LoopStatus;
  // The assistant text streamed so far in this round.
  streamingContent?: string;
  streamingReasoning?: string;
  subAgentProgress?: SubAgentProgress;
  rawToolResults?: Record<string, ToolResult>;
  finalContent?: string;
  error?: string;
  pause?: ToolPause;
  stopReason?: string;
}
