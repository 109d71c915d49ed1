// Records of the assistant's conversations as the web view stores them, per profile.

export type Role = 'system' | 'user' | 'assistant' | 'tool';
export type ApprovalStatus = 'pending' | 'approved' | 'denied';

export interface Attachment {
  kind: 'file' | 'folder' | 'workspace' | 'browser';
  id: string;
  resourceId?: string;
  name: string;
  pathHint?: string;
  url?: string;
}

export interface StoredToolCall {
  id: string;
  name: string;
  arguments: string;
  accepted?: boolean;
  executedAt?: string;
  result?: string;
  ok?: boolean;
  error?: string;
  artifactRefs?: unknown[];
  approvalStatus?: ApprovalStatus;
}

export type PartKind = 'reasoning' | 'content' | 'tool_call' | 'tool_result';

export interface MessagePart {
  id: string;
  eventId?: string;
  sequence: number;
  wireSegmentId: string;
  kind: PartKind;
  content?: string;
  toolCall?: StoredToolCall;
  toolCallId?: string;
  result?: string;
  ok?: boolean;
  error?: string;
  artifactRefs?: unknown[];
}

export interface Message {
  id: string;
  role: Role;
  createdAt: string;
  content: string;
  excludeFromLlm?: boolean;
  // user
  attachments?: Attachment[];
  presentation?: unknown;
  // assistant
  toolCalls?: StoredToolCall[];
  reasoningContent?: string;
  usage?: { promptTokens: number; completionTokens: number };
  parts?: MessagePart[];
  sources?: unknown[];
  regenerated?: boolean;
  // tool
  toolCallId?: string;
}

export interface RepairMarker {
  version: 2;
  messageCount: number;
  repairedAt: string;
}

export interface Conversation {
  conversationId: string;
  workspaceId: string;
  title: string;
  messages: Message[];
  createdAt: string;
  updatedAt: string;
  taskChecklist?: unknown;
  fallbackModelId?: string;
  pinnedFileIds?: string[];
  toolHistoryRepairMarker?: RepairMarker;
}

// The chat-completions message every model request carries.
export interface WireToolCall {
  id: string;
  type: 'function';
  function: { name: string; arguments: string };
}

export interface WireMessage {
  role: Role;
  content: string | unknown[];
  tool_calls?: WireToolCall[];
  reasoning_content?: string;
  tool_call_id?: string;
}

export const DEFAULT_TITLE = '新对话';
