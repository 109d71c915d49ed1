// The explorer's context menus, by what they were opened on. An entry whose action the
// surrounding view does not supply is left out; separators fall between the groups that remain.
import type { ResourceNode } from '../../../lib/ipc';
import type { SortField, SortSpec } from '../model/sort';
import type { Container } from '../model/tree';

export interface MenuEntry {
  label: string;
  icon?: string;
  shortcut?: string;
  action?: () => void;
  submenu?: MenuEntry[];
  danger?: boolean;
  separator?: boolean;
  disabled?: boolean; // shown greyed: what it needs of the core is not there yet
}

type Maybe = MenuEntry | null | undefined | false;

export const SEPARATOR: MenuEntry = { label: '', separator: true };

// The entry, or nothing without an action (or submenu).
export function item(label: string, action: (() => void) | undefined, extra: Partial<MenuEntry> = {}): MenuEntry | null {
  if (!action && !extra.submenu?.length) return null;
  return { label, action, ...extra };
}

export function groups(...gs: Maybe[][]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const g of gs) {
    const entries = g.filter((e): e is MenuEntry => Boolean(e));
    if (entries.length === 0) continue;
    if (out.length > 0) out.push(SEPARATOR);
    out.push(...entries);
  }
  return out;
}

const SORT_LABELS: Array<[Exclude<SortField, 'default'>, string]> = [
  ['name', '名称'],
  ['kind', '类型'],
  ['updatedAt', '修改时间'],
  ['size', '大小'],
];

export function sortMenu(current: SortSpec, choose: (field: SortField) => void): MenuEntry {
  const mark = (f: SortField) => (current.field === f ? (current.direction === 'asc' ? ' ↑' : ' ↓') : '');
  return {
    label: '排序方式',
    submenu: [
      ...SORT_LABELS.map(([f, label]) => ({ label: label + mark(f), action: () => choose(f) })),
      SEPARATOR,
      { label: (current.field === 'default' ? '• ' : '') + '默认顺序', action: () => choose('default') },
    ],
  };
}

// What a surrounding view may hand the menus. Optional actions belong to features that supply
// them (summaries, printing, data tables, templates); without them their entries stay out.
export interface MenuActions {
  newFolder: () => void;
  newFileMenu: MenuEntry;
  importFiles?: () => void;
  importFolder?: () => void;
  cut?: () => void;
  copy?: () => void;
  paste?: () => void;
  rename?: () => void;
  remove?: () => void;
  exportTo?: () => void;
  summarize?: () => void;
  print?: () => void;
  linkDataTable?: () => void;
  referenceTemplate?: () => void;
  saveAsTemplate?: () => void;
  openInApp?: () => void;
  backupHistory?: () => void;
  recognize?: MenuEntry;
  editDataTable?: () => void;
  expandAll?: () => void;
  collapseAll?: () => void;
  sort?: MenuEntry;
  share?: () => void;
  editContainer?: () => void;
  deleteContainer?: () => void;
}

export function multipleMenu(n: number, hasFolders: boolean, a: Pick<MenuActions, 'cut' | 'copy' | 'summarize' | 'print' | 'remove'>): MenuEntry[] {
  return groups(
    [item(`剪切 ${n} 项`, a.cut, { shortcut: 'Ctrl+X' }), item(`复制 ${n} 项`, a.copy, { shortcut: 'Ctrl+C' })],
    [item(hasFolders ? `AI 摘要 ${n} 项` : `AI 摘要 ${n} 个文件`, a.summarize)],
    [item('批量打印', a.print)],
    [item(`删除 ${n} 项`, a.remove, { shortcut: 'Del', danger: true })],
  );
}

export function containerMenu(c: Container, expanded: boolean, a: MenuActions): MenuEntry[] {
  const ws = c.kind === 'workspace';
  return groups(
    [item('展开下级所有', a.expandAll), expanded && item('折叠下级所有', a.collapseAll)],
    [a.sort],
    [item('新建文件夹', a.newFolder), a.newFileMenu],
    [item('导入文件…', a.importFiles), item('导入文件夹…', a.importFolder), item('粘贴到根目录', a.paste, { shortcut: 'Ctrl+V' })],
    ws ? [item('关联数据表...', a.linkDataTable), item('存为模板', a.saveAsTemplate), item('引用模板...', a.referenceTemplate)] : [],
    [item(ws ? '导出整个空间到本地…' : '导出整个模板库到本地…', a.exportTo), item('AI 摘要', a.summarize)],
    ws ? [item(c.type === 'shared' ? '管理成员…' : '共享…', a.share)] : [],
    [item(ws ? '编辑空间' : '编辑模板库', a.editContainer)],
    [item(ws ? '删除空间' : '删除模板库', a.deleteContainer, { danger: true })],
  );
}

export function treeFolderMenu(hasChildren: boolean, expanded: boolean, a: MenuActions): MenuEntry[] {
  return groups(
    [hasChildren && item('展开下级所有', a.expandAll), hasChildren && expanded && item('折叠下级所有', a.collapseAll)],
    [a.sort],
    [item('新建文件夹', a.newFolder), a.newFileMenu],
    [item('导入文件…', a.importFiles), item('导入文件夹…', a.importFolder)],
    [item('关联数据表...', a.linkDataTable), item('存为模板...', a.saveAsTemplate), item('引用模板...', a.referenceTemplate)],
    [item('剪切', a.cut), item('复制', a.copy), item('粘贴', a.paste)],
    [item('导出到本地…', a.exportTo), item('AI 摘要', a.summarize)],
    [item('重命名', a.rename, { shortcut: 'F2' }), item('删除', a.remove, { shortcut: 'Del', danger: true })],
  );
}

export function centreFolderMenu(a: MenuActions): MenuEntry[] {
  return groups(
    [item('新建文件夹', a.newFolder), a.newFileMenu],
    [item('导入文件…', a.importFiles), item('导入文件夹…', a.importFolder)],
    [item('导出到本地…', a.exportTo)],
    [item('AI 摘要', a.summarize)],
    [item('关联数据表...', a.linkDataTable), item('引用数据表模板...', a.referenceTemplate)],
    [item('剪切', a.cut), item('复制', a.copy), item('粘贴', a.paste)],
    [item('重命名', a.rename), item('删除', a.remove, { danger: true })],
  );
}

const RECOGNISABLE = new Set(['csv', 'docx', 'xlsx', 'doc', 'xls', 'pptx', 'ppt']);
const BACKED_UP = new Set(['docx', 'xlsx', 'pptx']);

export function fileMenu(node: ResourceNode, a: MenuActions): MenuEntry[] {
  const ext = (node.extension ?? '').toLowerCase();
  return groups(
    [item('用默认应用打开', a.openInApp)],
    [item('导出到本地…', a.exportTo)],
    [item('AI 摘要', a.summarize), BACKED_UP.has(ext) && item('查看备份历史', a.backupHistory)],
    [RECOGNISABLE.has(ext) && !node.isDataTable && a.recognize],
    [node.isDataTable && item('修改数据表...', a.editDataTable)],
    [RECOGNISABLE.has(ext) && item('存为模板...', a.saveAsTemplate)],
    [item('剪切', a.cut), item('复制', a.copy)],
    [item('重命名', a.rename), item('删除', a.remove, { danger: true })],
  );
}

export function blankMenu(containerActive: boolean, a: MenuActions): MenuEntry[] {
  return groups(
    [item('新建文件夹', a.newFolder), a.newFileMenu],
    containerActive ? [item('导入文件…', a.importFiles), item('导入文件夹…', a.importFolder)] : [],
    [item('粘贴', a.paste)],
  );
}
