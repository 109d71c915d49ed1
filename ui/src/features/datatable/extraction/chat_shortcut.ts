// A typed message that asks to turn an attached table-like file into a data table is sent as the
// create-from-file request for that file.
import { createFromFileRequest } from '../prompts';

const TABLE_FILE = /\.(csv|docx|xlsx|doc|xls|pptx|ppt)$/i;
const TABLE_WORDS = ['数据表', '数据库表', '建表'];
const MAKE_WORDS = ['创建', '新建', '建', '做', '生成', '转成', '转为', '转换', '帮', '给', '让我', '来个', '来一个'];
// Messages about an existing table: deleting, changing, querying, sorting, reading and the like.
const OTHER_STARTS = ['删', '删除', '改', '修改', '查', '查询', '清空', '排序', '筛选', '导出', '读', '查看', '看', '在', '找'];

export function asksForDataTable(text: string): boolean {
  const t = text.trim();
  if (!t) return false;
  return TABLE_WORDS.some((w) => t.includes(w)) && MAKE_WORDS.some((w) => t.includes(w)) && !OTHER_STARTS.some((w) => t.startsWith(w));
}

type Attached = { kind: string; name: string; pathHint?: string };

// The first attached table-like file when the message asks for a table from it.
export function tableShortcutFile<A extends Attached>(text: string, attachments: readonly A[]): A | undefined {
  const file = attachments.find((a) => a.kind === 'file' && TABLE_FILE.test(a.name));
  return file && asksForDataTable(text) ? file : undefined;
}

// The request for the first attached table-like file, or undefined when the message is not such an ask.
export function createTableShortcut(text: string, attachments: readonly Attached[], prefetched?: string): string | undefined {
  const file = tableShortcutFile(text, attachments);
  return file ? createFromFileRequest(file.name, file.pathHint || file.name, prefetched) : undefined;
}
