// The commands offered to the assistant, one catalogue line each, and how a command is recorded in
// the editor's history.

export const ASSISTANT_COMMAND_CATALOGUE: ReadonlyArray<readonly [string, string]> = [
  ['history.undo', '撤销上一步操作'],
  ['history.redo', '重做被撤销的操作'],
  ['format.bold', '将选中文本切换为粗体'],
  ['format.italic', '将选中文本切换为斜体'],
  ['format.underline', '将选中文本切换为下划线'],
  ['format.strike', '将选中文本切换为删除线'],
  ['format.code', '将选中文本切换为行内代码'],
  ['format.subscript', '下标'],
  ['format.superscript', '上标'],
  ['format.color', '设置选区文字颜色;color 传 null 清除'],
  ['format.highlight', '设置选区底纹/高亮颜色;color 传 null 清除'],
  ['format.fontFamily', '设置字体族;family 传 null 清除'],
  ['format.clear', '清除选区所有内联格式'],
  ['block.paragraph', '将当前块转为正文段落'],
  ['block.heading', '将当前块切换为指定级别的标题'],
  ['block.bulletList', '切换无序列表'],
  ['block.orderedList', '切换有序列表'],
  ['block.taskList', '切换任务列表'],
  ['block.blockquote', '切换引用块'],
  ['block.codeBlock', '切换代码块'],
  ['block.align', '设置当前块对齐方式'],
  ['list.indent', '当前列表项缩进一级'],
  ['list.outdent', '当前列表项反缩进一级'],
  ['insert.hr', '插入分割线'],
  ['insert.hardBreak', '插入硬换行(段内换行)'],
  ['insert.link', '在光标处插入链接;若给定 text 则同时插入文字'],
  ['insert.image', '在光标处插入图片'],
  ['insert.imageFromFile', '上传本地图片并插入到光标处(走宿主上传桥接)'],
  ['insert.file', '在光标处插入文件附件链接(视频/音频/文档等)'],
  ['insert.table', '在光标处插入表格'],
  ['insert.mathInline', '插入行内数学公式'],
  ['insert.mathBlock', '插入块级数学公式'],
  ['insert.text', '在光标处插入纯文本(不含 markdown 语法)'],
  ['link.unset', '取消选区上的链接'],
  ['table.addRowBefore', '当前单元格上方插入一行'],
  ['table.addRowAfter', '当前单元格下方插入一行'],
  ['table.addColumnBefore', '当前单元格左侧插入一列'],
  ['table.addColumnAfter', '当前单元格右侧插入一列'],
  ['table.deleteRow', '删除当前所在行'],
  ['table.deleteColumn', '删除当前所在列'],
  ['table.deleteTable', '删除整张表格'],
  ['table.toggleHeaderRow', '切换标题行'],
  ['table.mergeCells', '合并选中的单元格'],
  ['table.splitCell', '拆分当前单元格'],
  ['doc.clear', '清空整个文档(谨慎)'],
  ['doc.selectAll', '全选'],
];

export function catalogueLines(): string {
  return ASSISTANT_COMMAND_CATALOGUE.map(([name, description]) => `- ${name}: ${description}`).join('\n');
}

export const PAYLOAD_SUMMARY_LIMIT = 480;

// The command's arguments (without cmd and semanticPath) as JSON text, null without any, cut to
// 480 characters and "..." when longer.
export function payloadSummary(command: Record<string, unknown>): string | null {
  const rest = Object.fromEntries(Object.entries(command).filter(([k]) => k !== 'cmd' && k !== 'semanticPath'));
  if (Object.keys(rest).length === 0) return null;
  const text = JSON.stringify(rest);
  const chars = Array.from(text);
  return chars.length > PAYLOAD_SUMMARY_LIMIT ? chars.slice(0, PAYLOAD_SUMMARY_LIMIT).join('') + '...' : text;
}
