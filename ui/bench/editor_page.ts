// The page side of the editor benchmark: builds a 1 MB Markdown document, opens it in the editor
// as its tab does (first part at once, the rest while idle) and types into it once it is all in,
// timing each step on the page's own clock. The editor sits in a scrolled box
// of the window's height with the editor's own style sheet, as in its tab.
import { Editor } from '@tiptap/core';
import { editorExtensions } from '../src/features/editor/extensions';
import { DocumentLoader, markdownParts } from '../src/features/editor/loading';
import { serialiseMarkdown } from '../src/features/editor/serialise';
import editorCss from '../src/features/editor/editor.css?inline';

function addStyleOnce(): void {
  if (document.getElementById('tm-editor-css')) return;
  const style = document.createElement('style');
  style.id = 'tm-editor-css';
  style.textContent = editorCss;
  document.head.appendChild(style);
}

export function benchDocument(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const part = [
      `## 第 ${i} 节 Section ${i}`,
      '',
      `这是第 ${i} 段正文,含有 **粗体**、*斜体* 和 \`code\`,以及一个[链接](https://example.com/${i})。` + ' Lorem ipsum dolor sit amet, consectetur adipiscing elit.'.repeat(3),
      '',
      `- [ ] 待办 ${i}`,
      `- [x] 已完成 ${i}`,
      '',
      '```ts',
      `const value${i} = ${i} * 2;`,
      '```',
      '',
      '| 列 A | 列 B |',
      '| --- | --- |',
      `| ${i} | ${i * 2} |`,
      '',
    ].join('\n');
    parts.push(part);
    size += new TextEncoder().encode(part).length + 1;
  }
  return parts.join('\n');
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

export function phases(bytes: number) {
  const text = benchDocument(bytes);
  const editor = new Editor({ extensions: editorExtensions() });
  const m = (editor as unknown as { markdown: { parse: (s: string) => unknown; instance: { lexer: (s: string) => unknown } } }).markdown;
  const t0 = performance.now();
  m.instance.lexer(text);
  const t1 = performance.now();
  const json = m.parse(text);
  const t2 = performance.now();
  editor.commands.setContent(json as never);
  const t3 = performance.now();
  editor.destroy();
  return { lex: t1 - t0, parse: t2 - t1, set: t3 - t2 };
}

// Idle-time scheduling as the editor does it, timing each part brought in (with its layout).
function timedIdle(slices: number[]) {
  return (run: () => void) => {
    const id = requestIdleCallback(
      () => {
        const s0 = performance.now();
        run();
        void document.body.offsetHeight;
        slices.push(performance.now() - s0);
      },
      { timeout: 100 },
    );
    return () => cancelIdleCallback(id);
  };
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// Keystrokes as typing makes them, each followed by the frame that shows it (style, layout, the
// visibility checks of the skipped blocks, paint), marked on the trace from "tm-key" to
// "tm-key-end" for the caller to read their main-thread CPU time. Answers their wall times.
async function framedKeys(editor: Editor, count: number): Promise<number[]> {
  const wall: number[] = [];
  for (let i = 0; i < count; i++) {
    await nextFrame();
    const k0 = performance.now();
    console.timeStamp('tm-key');
    editor.view.dispatch(editor.state.tr.insertText(String.fromCharCode(97 + (i % 26))));
    await nextFrame();
    // The frame's own work follows its animation callbacks in the same task.
    await new Promise((resolve) => setTimeout(resolve, 0));
    console.timeStamp('tm-key-end');
    wall.push(performance.now() - k0);
  }
  return wall;
}

// A run asked to pause waits here, its document all in, until the caller has typed into it
// (under its trace) and resumes it.
let paused: { editor: Editor; resume: () => void } | null = null;
export const typingReady = (): boolean => paused !== null;
export const typeFramed = (count: number): Promise<number[]> => framedKeys(paused!.editor, count);
export function resume(): void {
  const p = paused;
  paused = null;
  p?.resume();
}

export async function run(bytes: number, keys: number, pause = false) {
  const text = benchDocument(bytes);
  addStyleOnce();
  const host = document.createElement('div');
  host.className = 'tm-md-content';
  host.style.cssText = 'height: 100vh; overflow: auto';
  document.body.appendChild(host);
  const slices: number[] = [];
  const t0 = performance.now();
  // As the editor opens a file: the first part at once, the rest while idle.
  const parts = markdownParts(text);
  const editor = new Editor({ element: host, extensions: editorExtensions(), content: parts[0], contentType: 'markdown' });
  const loader = parts.length > 1 ? new DocumentLoader(editor, parts.slice(1), timedIdle(slices)) : null;
  editor.commands.focus('start');
  void document.body.offsetHeight; // laid out: editable and shown
  const openMs = performance.now() - t0;
  while (loader?.loading) await new Promise((r) => setTimeout(r, 20));
  const loadedMs = performance.now() - t0;
  editor.commands.focus('end');
  const keyMs: number[] = [];
  for (let i = 0; i < keys; i++) {
    const k0 = performance.now();
    editor.view.dispatch(editor.state.tr.insertText(String.fromCharCode(97 + (i % 26))));
    void document.body.offsetHeight;
    keyMs.push(performance.now() - k0);
  }
  if (pause) await new Promise<void>((done) => (paused = { editor, resume: done }));
  // What a save costs: the first writes every block, a later one only what changed since.
  const s0 = performance.now();
  const markdown = serialiseMarkdown(editor);
  const serialiseMs = performance.now() - s0;
  editor.view.dispatch(editor.state.tr.insertText('z'));
  const s1 = performance.now();
  serialiseMarkdown(editor);
  const resaveMs = performance.now() - s1;
  loader?.destroy();
  editor.destroy();
  host.remove();
  return {
    bytes: new TextEncoder().encode(text).length,
    openMs,
    loadedMs,
    parts: parts.length,
    sliceMaxMs: slices.length ? Math.max(...slices) : 0,
    sliceMedianMs: slices.length ? percentile(slices, 50) : 0,
    keyMedianMs: percentile(keyMs, 50),
    keyP95Ms: percentile(keyMs, 95),
    keyMaxMs: Math.max(...keyMs),
    serialiseMs,
    resaveMs,
    exportedBytes: markdown.length,
  };
}
