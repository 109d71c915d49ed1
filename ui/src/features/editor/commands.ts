// The editor's named commands ({cmd, …arguments}): what the toolbar and the assistant run. Each
// command acts on the commands of one transaction, so a batch is one undo step and a batch that
// fails leaves the document as it was.
import type { Editor, SingleCommands } from '@tiptap/core';
import { isSafeMediaSrc } from './blocks';
import { searchHighlightKey, SEARCH_HIGHLIGHT_COLOUR } from './extensions';
import { isBlockLatex, isInlineLatex } from './math';

export interface EditorCommand {
  cmd: string;
  [arg: string]: unknown;
}

// What a command may use besides the transaction's commands: the editor and the host's services.
export interface CommandContext {
  editor: Editor;
  commands: SingleCommands;
  uploadImageFromFile?: (args: { filePath: string; alt?: string; title?: string }) => void;
  toggleInvisibleChars?: () => void;
  toggleFullscreen?: () => void;
  print?: () => void;
}

type Runner = (ctx: CommandContext, args: Record<string, unknown>) => boolean;

interface CommandSpec {
  label?: string;
  run: Runner;
}

const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
// A value that must be given: a text, or null to clear.
const given = (args: Record<string, unknown>, key: string) => key in args && (args[key] === null || typeof args[key] === 'string');

const INDENT_STEP = 24;

// Outside a list, indent and outdent move every paragraph of the selection by 24 px.
function shiftParagraphs(ctx: CommandContext, delta: number): boolean {
  return ctx.commands.command(({ tr, state }) => {
    const { from, to } = state.selection;
    state.doc.nodesBetween(from, to, (node, pos) => {
      if (node.type.name !== 'paragraph') return true;
      const current = Number(node.attrs.paddingLeft) || 0;
      const next = Math.max(0, current + delta);
      if (next !== current) tr.setNodeMarkup(pos, undefined, { ...node.attrs, paddingLeft: next });
      return false;
    });
    return true;
  });
}

function inList(ctx: CommandContext): boolean {
  return ctx.editor.isActive('listItem') || ctx.editor.isActive('taskItem');
}

function listItemName(ctx: CommandContext): string {
  return ctx.editor.isActive('taskItem') ? 'taskItem' : 'listItem';
}

// B, KB, MB, GB with one decimal, in steps of 1,024.
export function formatFileSize(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}

function lastSegment(src: string): string {
  const clean = src.split(/[?#]/)[0];
  const seg = clean.split(/[\\/]/).filter(Boolean).pop();
  return seg ? decodeURIComponentSafe(seg) : '附件';
}

function decodeURIComponentSafe(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

// The plain text of the document (blocks joined by line breaks) and where each of its characters
// lies in the document.
function textWithPositions(editor: Editor): { text: string; positions: number[] } {
  let text = '';
  const positions: number[] = [];
  let firstBlock = true;
  editor.state.doc.descendants((node, pos) => {
    if (node.isTextblock) {
      if (!firstBlock) {
        text += '\n';
        positions.push(pos);
      }
      firstBlock = false;
    } else if (node.isText && node.text) {
      for (let i = 0; i < node.text.length; i++) positions.push(pos + i);
      text += node.text;
    }
    return true;
  });
  return { text, positions };
}

export const SEARCH_HIGHLIGHT_MS = 2000;

function searchAndHighlight(ctx: CommandContext, raw: string): boolean {
  const wanted = raw.trim();
  if (wanted === '') return false;
  const { text, positions } = textWithPositions(ctx.editor);
  const at = text.indexOf(wanted);
  if (at < 0) return true;
  const from = positions[at];
  const to = positions[at + wanted.length - 1] + 1;
  ctx.commands.setTextSelection({ from, to });
  ctx.commands.scrollIntoView();
  ctx.commands.command(({ tr }) => {
    tr.setMeta(searchHighlightKey, { from, to });
    return true;
  });
  const editor = ctx.editor;
  setTimeout(() => {
    if (!editor.isDestroyed) editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, null));
  }, SEARCH_HIGHLIGHT_MS);
  return true;
}

export { SEARCH_HIGHLIGHT_COLOUR };

const mark = (label: string, toggle: (c: SingleCommands) => boolean): CommandSpec => ({ label, run: (ctx) => toggle(ctx.commands) });

export const COMMANDS: Readonly<Record<string, CommandSpec>> = {
  'history.undo': { label: '撤销', run: (c) => c.commands.undo() },
  'history.redo': { label: '重做', run: (c) => c.commands.redo() },
  'format.bold': mark('粗体', (c) => c.toggleBold()),
  'format.italic': mark('斜体', (c) => c.toggleItalic()),
  'format.underline': mark('下划线', (c) => c.toggleUnderline()),
  'format.strike': mark('删除线', (c) => c.toggleStrike()),
  'format.code': mark('行内代码', (c) => c.toggleCode()),
  'format.subscript': mark('下标', (c) => c.toggleSubscript()),
  'format.superscript': mark('上标', (c) => c.toggleSuperscript()),
  'format.color': {
    label: '字体颜色',
    run: (c, a) => given(a, 'color') && (a.color === null ? c.commands.unsetColor() : c.commands.setColor(a.color as string)),
  },
  'format.highlight': {
    label: '高亮 / 底纹',
    run: (c, a) => given(a, 'color') && (a.color === null ? c.commands.unsetHighlight() : c.commands.setHighlight({ color: a.color as string })),
  },
  'format.fontFamily': {
    label: '字体',
    run: (c, a) => given(a, 'family') && (a.family === null ? c.commands.unsetFontFamily() : c.commands.setFontFamily(a.family as string)),
  },
  'format.fontSize': {
    label: '字号',
    run: (c, a) => (str(a.size) ? c.commands.setFontSize(str(a.size)!) : c.commands.unsetFontSize()),
  },
  'format.backgroundColor': {
    label: '底纹颜色',
    run: (c, a) => (str(a.color) ? c.commands.setBackgroundColor(str(a.color)!) : c.commands.unsetBackgroundColor()),
  },
  'format.lineHeight': {
    label: '行高',
    run: (c, a) => {
      const h = str(a.height) ?? (num(a.height) !== undefined ? String(a.height) : undefined);
      return h ? c.commands.setLineHeight(h) : c.commands.unsetLineHeight();
    },
  },
  'format.clear': {
    label: '清除格式',
    run: (c) => {
      c.commands.unsetAllMarks();
      c.commands.clearNodes();
      return true;
    },
  },
  'block.paragraph': { label: '正文', run: (c) => c.commands.setParagraph() },
  'block.heading': {
    label: '标题',
    run: (c, a) => {
      const level = num(a.level);
      if (level === undefined || !Number.isInteger(level) || level < 1 || level > 6) return false;
      return c.commands.toggleHeading({ level: level as 1 | 2 | 3 | 4 | 5 | 6 });
    },
  },
  'block.bulletList': { label: '无序列表', run: (c, a) => listWithStyle(c, 'bulletList', str(a.listStyle)) },
  'block.orderedList': { label: '有序列表', run: (c, a) => listWithStyle(c, 'orderedList', str(a.listStyle)) },
  'block.taskList': { label: '任务列表', run: (c) => c.commands.toggleTaskList() },
  'block.blockquote': { label: '引用', run: (c) => c.commands.toggleBlockquote() },
  'block.codeBlock': { label: '代码块', run: (c, a) => c.commands.toggleCodeBlock(str(a.language) ? { language: str(a.language)! } : undefined) },
  'block.align': {
    label: '对齐',
    run: (c, a) => ['left', 'center', 'right', 'justify'].includes(a.align as string) && c.commands.setTextAlign(a.align as string),
  },
  'list.indent': {
    label: '增加缩进',
    run: (c) => (inList(c) ? c.commands.sinkListItem(listItemName(c)) : shiftParagraphs(c, INDENT_STEP)),
  },
  'list.outdent': {
    label: '减少缩进',
    run: (c) => (inList(c) ? c.commands.liftListItem(listItemName(c)) : shiftParagraphs(c, -INDENT_STEP)),
  },
  'insert.hr': { label: '分割线', run: (c) => c.commands.setHorizontalRule() },
  'insert.hardBreak': { label: '换行符', run: (c) => c.commands.setHardBreak() },
  'insert.link': {
    label: '链接',
    run: (c, a) => {
      const href = str(a.href);
      if (!href) return false;
      const text = str(a.text);
      if (text) {
        return c.commands.insertContent({ type: 'text', text, marks: [{ type: 'link', attrs: { href } }] });
      }
      return c.commands.setLink({ href });
    },
  },
  'insert.image': {
    label: '图片',
    run: (c, a) => {
      const src = str(a.src);
      return Boolean(src) && c.commands.setImage({ src: src!, alt: str(a.alt), title: str(a.title) });
    },
  },
  'insert.imageFromFile': {
    run: (c, a) => {
      const filePath = str(a.filePath);
      if (!filePath || !c.uploadImageFromFile) return false;
      c.uploadImageFromFile({ filePath, alt: str(a.alt), title: str(a.title) });
      return true;
    },
  },
  'insert.file': {
    run: (c, a) => {
      const src = str(a.src);
      if (!src) return false;
      const name = str(a.name) || lastSegment(src);
      const size = num(a.size);
      const content: Array<Record<string, unknown>> = [{ type: 'text', text: `📎 ${name}`, marks: [{ type: 'link', attrs: { href: src } }] }];
      if (size !== undefined) content.push({ type: 'text', text: ` (${formatFileSize(size)})` });
      return c.commands.insertContent({ type: 'paragraph', content });
    },
  },
  'insert.table': {
    label: '表格',
    run: (c, a) => {
      const rows = num(a.rows);
      const cols = num(a.cols);
      if (!rows || !cols || rows < 1 || cols < 1) return false;
      return c.commands.insertTable({ rows, cols, withHeaderRow: a.withHeaderRow !== false });
    },
  },
  'insert.text': {
    label: '插入文字',
    run: (c, a) => {
      const text = str(a.text);
      return text !== undefined && text !== '' && c.commands.insertContent({ type: 'text', text });
    },
  },
  'link.unset': { label: '取消链接', run: (c) => c.commands.unsetLink() },
  'table.addRowBefore': { label: '上方插入行', run: (c) => c.commands.addRowBefore() },
  'table.addRowAfter': { label: '下方插入行', run: (c) => c.commands.addRowAfter() },
  'table.addColumnBefore': { label: '左侧插入列', run: (c) => c.commands.addColumnBefore() },
  'table.addColumnAfter': { label: '右侧插入列', run: (c) => c.commands.addColumnAfter() },
  'table.deleteRow': { label: '删除行', run: (c) => c.commands.deleteRow() },
  'table.deleteColumn': { label: '删除列', run: (c) => c.commands.deleteColumn() },
  'table.deleteTable': { label: '删除表格', run: (c) => c.commands.deleteTable() },
  'table.toggleHeaderRow': { label: '切换标题行', run: (c) => c.commands.toggleHeaderRow() },
  'table.mergeCells': { label: '合并单元格', run: (c) => c.commands.mergeCells() },
  'table.splitCell': { label: '拆分单元格', run: (c) => c.commands.splitCell() },
  'table.toggleHeaderColumn': { label: '切换标题列', run: (c) => c.commands.toggleHeaderColumn() },
  'table.toggleHeaderCell': { label: '切换标题单元格', run: (c) => c.commands.toggleHeaderCell() },
  'table.nextCell': { label: '下一单元格', run: (c) => c.commands.goToNextCell() },
  'table.previousCell': { label: '上一单元格', run: (c) => c.commands.goToPreviousCell() },
  'table.fixTables': { label: '固定列宽', run: (c) => c.commands.fixTables() },
  'doc.clear': { label: '清空文档', run: (c) => c.commands.clearContent() },
  'doc.selectAll': { label: '全选', run: (c) => c.commands.selectAll() },
  'view.toggleInvisibleChars': {
    label: '显示/隐藏段落标记',
    run: (c) => {
      c.toggleInvisibleChars?.();
      return Boolean(c.toggleInvisibleChars);
    },
  },
  'view.fullscreen': {
    label: '全屏',
    run: (c) => {
      c.toggleFullscreen?.();
      return Boolean(c.toggleFullscreen);
    },
  },
  'view.print': {
    label: '打印',
    run: (c) => {
      c.print?.();
      return Boolean(c.print);
    },
  },
  'view.searchAndHighlight': { run: (c, a) => typeof a.text === 'string' && searchAndHighlight(c, a.text) },
  'format.painter': { label: '格式刷', run: () => true },
  'insert.emoji': {
    label: '表情',
    run: (c, a) => {
      const emoji = str(a.emoji);
      return Boolean(emoji) && c.commands.insertContent({ type: 'text', text: emoji! });
    },
  },
  'block.details': { label: '可折叠段落', run: (c) => c.commands.setDetails() },
  'block.unsetDetails': { label: '取消折叠', run: (c) => c.commands.unsetDetails() },
  // Only a formula that is written to the file and read back unchanged is inserted.
  'insert.mathInline': {
    label: '行内公式',
    run: (c, a) => {
      const latex = str(a.latex);
      return latex !== undefined && isInlineLatex(latex) && c.commands.insertInlineMath({ latex });
    },
  },
  'insert.mathBlock': {
    label: '块级公式',
    run: (c, a) => {
      const latex = str(a.latex);
      return latex !== undefined && isBlockLatex(latex) && c.commands.insertBlockMath({ latex });
    },
  },
  'insert.youtube': {
    label: '视频',
    run: (c, a) => {
      const src = str(a.src);
      if (!src) return false;
      const size = (v: unknown) => (num(v) !== undefined && num(v)! > 0 ? Math.round(num(v)!) : undefined);
      return c.commands.setYoutubeVideo({ src, width: size(a.width), height: size(a.height) });
    },
  },
  'insert.audio': {
    label: '音频',
    run: (c, a) => isSafeMediaSrc(a.src) && c.commands.insertContent({ type: 'audio', attrs: { src: a.src } }),
  },
};

function listWithStyle(c: CommandContext, type: 'bulletList' | 'orderedList', listStyle: string | undefined): boolean {
  const active = c.editor.isActive(type);
  if (active && listStyle) return c.commands.updateAttributes(type, { listStyle });
  const toggled = type === 'bulletList' ? c.commands.toggleBulletList() : c.commands.toggleOrderedList();
  if (toggled && listStyle) c.commands.updateAttributes(type, { listStyle });
  return toggled;
}

export function isKnownCommand(cmd: unknown): cmd is string {
  return typeof cmd === 'string' && Object.prototype.hasOwnProperty.call(COMMANDS, cmd);
}

export function commandLabel(cmd: string): string | undefined {
  return COMMANDS[cmd]?.label;
}

// Runs commands as one transaction: all succeed and the change is applied, or nothing changes.
// A name outside the table is logged and fails the whole batch before anything runs. A command
// that throws passes its exception on, with nothing applied.
export function runCommands(ctx: Omit<CommandContext, 'commands'>, commands: readonly EditorCommand[]): boolean {
  const unknown = commands.find((c) => !isKnownCommand(c.cmd));
  if (unknown) {
    console.warn(`[velko] unknown command: ${String(unknown.cmd)}`);
    return false;
  }
  let ok = true;
  ctx.editor.commands.command(({ commands: tx, tr }) => {
    for (const command of commands) {
      const { cmd, ...args } = command;
      if (!COMMANDS[cmd].run({ ...ctx, commands: tx }, args)) {
        ok = false;
        break;
      }
    }
    if (!ok) tr.setMeta('preventDispatch', true);
    return ok;
  });
  return ok;
}
