// The rule-based recognition of a form's fill-in cells: a label followed on its right by an empty
// cell (or merged area) is a field whose value goes into that cell. A short subset of the full
// workbook scan: horizontal pairs only, no subtables or table blocks.
import type { ScanField } from './fields';

export interface Block {
  row: number;
  col: number;
  bottom: number;
  right: number;
  addr: string;
  range: string;
  text: string;
}

export interface SheetGrid {
  name: string;
  rowCount: number;
  colCount: number;
  // The block at a position: the merged area covering it, else the single cell.
  block(row: number, col: number): Block;
}

const TITLE_WORDS = ['记录', '表', '档案', '目录', '封面', '页'];
const SEPARATORS = /^[/／|\-—_~]+$/;
const NUMBER_LIKE = /^[\d\s.,+\-%]+$/;
const MAX_LABEL = 30;

export function normaliseLabel(text: string): string {
  return text
    .replace(/[\r\n]/g, '')
    .trim()
    .replace(/[:：]+$/, '')
    .replace(/^\s*\*\s*/, '')
    .replace(/\s+/g, '');
}

const SEMANTIC_WORDS: Array<[string, string[]]> = [
  ['text', ['设计强度', '强度等级', '供料强度等级', '抗渗等级', '抗震等级', '混凝土等级']],
  ['longtext', ['问题及处理', '出现的问题', '处理情况', '备注', '说明', '意见', '描述', '问题']],
  ['date', ['日期', '完工日期', '浇筑日期', '完成时间', '时间']],
  ['datetime', ['日期时间']],
  ['time', ['时长', '分钟', '小时']],
  ['enum', ['天气', '情况', '性别', '是否', '有无', '类型', '方式', '级别']],
  ['number', ['数量', '用量', '温度', '重量', '气温', '坍落度', '含水量', '立方米', 'm³', 'm3', 'kg', '(cm)', '立方', '比例', '配合比', '强度', '标号']],
  ['currency', ['金额', '价格', '单价', '总价', '元', '费用']],
  ['percentage', ['百分比', '占比', '含水率', '率']],
  ['integer', ['个数', '次数', '序号']],
  ['boolean', ['是否', '有无']],
  ['text', ['名称', '部位', '单位', '产地', '负责人', '工程师', '厂名', '合同号', '编号', '单号', '人', '签字', '地址', '电话', '邮箱']],
];

export function semanticTypeOf(label: string): string {
  return SEMANTIC_WORDS.find(([, words]) => words.some((w) => label.includes(w)))?.[0] ?? 'text';
}

function isLabel(raw: string, label: string): boolean {
  if (label === '' || [...label].length > MAX_LABEL) return false;
  if (raw.includes('{{') || SEPARATORS.test(label) || NUMBER_LIKE.test(label)) return false;
  return !TITLE_WORDS.some((w) => label.endsWith(w));
}

export function scanSheet(grid: SheetGrid): ScanField[] {
  const fields: ScanField[] = [];
  const used = new Set<string>();
  for (let r = 1; r <= grid.rowCount; r++) {
    for (let c = 1; c <= grid.colCount; c++) {
      const b = grid.block(r, c);
      if (b.row !== r || b.col !== c || used.has(b.addr)) continue;
      const raw = b.text.trim();
      const label = normaliseLabel(raw);
      if (!isLabel(raw, label)) continue;
      // A label ending in a colon asks for input even at the right edge of the used area.
      const asks = /[:：]$/.test(raw);
      if (b.right + 1 > grid.colCount && !asks) continue;
      const input = grid.block(r, b.right + 1);
      if (input.text.trim() !== '' || used.has(input.addr)) continue;
      used.add(b.addr);
      used.add(input.addr);
      const merged = input.range !== input.addr;
      fields.push({
        id: `field_${String(fields.length + 1).padStart(3, '0')}`,
        sheet: grid.name,
        label,
        semanticPath: label,
        itemKey: label,
        master: input.addr,
        row: input.row,
        col: input.col,
        range: input.range,
        label_range: b.range,
        direction: 'horizontal',
        semantic_type: semanticTypeOf(label),
        required: false,
        confidence: Math.min(0.95, 0.6 + (asks ? 0.1 : 0) + (merged ? 0.2 : 0)),
      });
    }
  }
  return fields;
}
