// A run's answer written into the open document as it streams: into a plan document that asked
// for it, or into the open Markdown editor while "写入文档" is on. When the answer's round ends,
// what it added stays as a revision for the user to accept or reject.
import { Store } from '../../lib/store';
import {
  beginStreamToActiveEditor,
  endStreamWithRevision,
  getActiveEditor,
  hasActiveEditor,
  isCanvasActive,
  isStreamOwner,
  pushChunkToActiveEditor,
  toolLocks,
  type StreamMode,
} from '../editor';

export const CANVAS_STREAMING_ENABLE = 'velko-canvas-streaming-enable';
export const REVISION_BAR_TEXT = 'AI 已写入文档，请审阅修订内容';

export interface DocumentStreamState {
  // The "写入文档" toggle and its mode.
  enabled: boolean;
  mode: StreamMode;
  // The plan document an answer streams into ("workspace:resource"), set by the canvas tool.
  canvasKey: string | null;
  // Conversations whose answer waits as a revision.
  pendingRevision: string[];
}

class DocumentStreamStore extends Store<DocumentStreamState> {
  constructor() {
    super({ enabled: false, mode: 'append', canvasKey: null, pendingRevision: [] });
  }
  set(partial: Partial<DocumentStreamState>): void {
    this.patch(partial);
  }
}

export const documentStream = new DocumentStreamStore();

export function setWriteToDocument(enabled: boolean, mode?: StreamMode): void {
  documentStream.set({ enabled, mode: mode ?? documentStream.state.mode });
}

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener(CANVAS_STREAMING_ENABLE, (e) => {
    const d = (e as CustomEvent<{ workspaceId?: string; resourceId?: string }>).detail;
    if (d?.workspaceId && d.resourceId) documentStream.set({ canvasKey: `${d.workspaceId}:${d.resourceId}` });
  });
}

// Which stream a run's answer should open now, if any.
function streamTarget(): StreamMode | null {
  const active = getActiveEditor();
  if (!active || !hasActiveEditor()) return null;
  const { enabled, mode, canvasKey } = documentStream.state;
  if (isCanvasActive()) return canvasKey === `${active.workspaceId}:${active.resourceId}` ? 'append' : null;
  return enabled ? mode : null;
}

// One run's writer: fed the round's whole streamed text at each update, ended when the round
// leaves the thinking state.
export class RunDocumentWriter {
  private written = 0;
  private open = false;

  constructor(private readonly conversationId: string) {}

  push(roundText: string): void {
    if (!this.open) {
      if (roundText === '') return;
      const mode = streamTarget();
      if (!mode || !beginStreamToActiveEditor(mode, this.conversationId).ok) return;
      this.open = true;
      this.written = 0;
    }
    if (!isStreamOwner(this.conversationId)) {
      this.open = false;
      return;
    }
    // A round's text only grows; a shorter one starts a new round.
    if (roundText.length < this.written) this.written = 0;
    pushChunkToActiveEditor(this.conversationId, roundText.slice(this.written));
    this.written = roundText.length;
  }

  // Ends the round's stream; what it added waits as a revision.
  endRound(): void {
    if (!this.open) return;
    this.open = false;
    this.written = 0;
    if (endStreamWithRevision(this.conversationId)) {
      const pending = documentStream.state.pendingRevision.filter((c) => c !== this.conversationId);
      documentStream.set({ pendingRevision: [...pending, this.conversationId] });
    }
  }

  // The run is over: its stream ends and its locks go.
  close(): void {
    this.endRound();
    toolLocks.releaseAllOf(this.conversationId);
  }
}

export function clearPendingRevision(conversationId: string): void {
  documentStream.set({ pendingRevision: documentStream.state.pendingRevision.filter((c) => c !== conversationId) });
}
