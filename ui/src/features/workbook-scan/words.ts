// The word tables of the workbook scan: labels, units, examples and aliases.

export const titleWords = ['记录', '表', '档案', '目录', '封面', '页'] as const;

/** Removes line breaks, a trailing colon, a leading "*" and then every blank. */
export function normaliseLabel(text: string): string {
  return text
    .replace(/[\r\n]/g, '')
    .replace(/[:：]+\s*$/u, '')
    .replace(/^\s*\*\s*/u, '')
    .replace(/\s+/gu, '');
}

const separatorChars = new Set(['/', '／', '|', '-', '—', '_', '~']);

/** A non-empty text made only of separators: never a header or context. */
export function isSeparatorOnly(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== '' && [...trimmed].every((ch) => separatorChars.has(ch));
}

export type SemanticType =
  | 'text'
  | 'longtext'
  | 'date'
  | 'datetime'
  | 'time'
  | 'enum'
  | 'number'
  | 'currency'
  | 'percentage'
  | 'integer'
  | 'boolean';

const typeWords: readonly [SemanticType, readonly string[]][] = [
  ['text', ['设计强度', '强度等级', '供料强度等级', '抗渗等级', '抗震等级', '混凝土等级']],
  ['longtext', ['问题及处理', '出现的问题', '处理情况', '备注', '说明', '意见', '描述', '问题']],
  ['date', ['日期', '完工日期', '浇筑日期', '完成时间', '时间']],
  ['datetime', ['日期时间']],
  ['time', ['时长', '分钟', '小时']],
  ['enum', ['天气', '情况', '性别', '是否', '有无', '类型', '方式', '级别']],
  [
    'number',
    ['数量', '用量', '温度', '重量', '气温', '坍落度', '含水量', '立方米', 'm³', 'm3', 'kg', '(cm)', '立方', '比例', '配合比', '强度', '标号'],
  ],
  ['currency', ['金额', '价格', '单价', '总价', '元', '费用']],
  ['percentage', ['百分比', '占比', '含水率', '率']],
  ['integer', ['个数', '次数', '序号']],
  ['boolean', ['是否', '有无']],
  ['text', ['名称', '部位', '单位', '产地', '负责人', '工程师', '厂名', '合同号', '编号', '单号', '人', '签字', '地址', '电话', '邮箱']],
];

/** The first row of the table one of whose words the label contains. */
export function typeByLabel(label: string): SemanticType | null {
  for (const [type, words] of typeWords) if (words.some((word) => label.includes(word))) return type;
  return null;
}

// Plain, case-sensitive substrings in this order: a label with a Latin "t" in it takes 吨.
const unitKeys: readonly [string, string][] = [
  ['m³', '立方米'], ['m3', '立方米'], ['立方', '立方米'], ['kg', '千克'], ['吨', '吨'], ['t', '吨'],
  ['cm', '厘米'], ['mm', '毫米'], ['米', '米'], ['元', '元'], ['万元', '万元'], ['￥', '元'], ['¥', '元'],
  ['%', '百分比'], ['百分率', '百分比'], ['天', '天'], ['日', '天'], ['小时', '小时'], ['h', '小时'],
  ['分钟', '分钟'], ['min', '分钟'], ['℃', '摄氏度'], ['度', '度'], ['㎡', '平方米'], ['m2', '平方米'],
  ['平方', '平方米'], ['km', '千米'], ['公里', '千米'], ['L', '升'], ['l', '升'], ['升', '升'],
  ['MHz', '兆赫兹'], ['Hz', '赫兹'], ['kHz', '千赫兹'], ['kV', '千伏'], ['V', '伏'], ['A', '安'],
  ['W', '瓦'], ['kW', '千瓦'],
];

export function unitByLabel(label: string): string | null {
  return unitKeys.find(([key]) => label.includes(key))?.[1] ?? null;
}

const examples: Partial<Record<SemanticType, string>> = {
  text: '示例文本',
  longtext: '详细说明文本',
  number: '123',
  integer: '1',
  currency: '1000.00',
  percentage: '50%',
  date: '2026-06-26',
  datetime: '2026-06-26 14:30',
  time: '14:30',
  enum: '选项1',
  boolean: '是',
};

export function examplesFor(type: string): string[] {
  return [examples[type as SemanticType] ?? examples.text!];
}

const aliases: Readonly<Record<string, readonly string[]>> = {
  工程名称: ['项目名称', '工程名'],
  施工单位: ['承包单位', '施工方'],
  监理单位: ['监理', '监理方'],
  建设单位: ['甲方', '业主'],
  设计单位: ['设计方', '设计院'],
  日期: ['时间', '日期时间'],
  签字: ['签名', '签章'],
  审核: ['复核', '审定'],
  审批: ['批准', '审定'],
  金额: ['价格', '总价', '单价'],
  数量: ['个数', '数目'],
  规格: ['型号', '牌号'],
  产地: ['厂地', '生产地'],
  负责人: ['责任人', '主管'],
};

export function aliasesFor(label: string): string[] {
  return Object.hasOwn(aliases, label) ? [...aliases[label]] : [];
}

const bonuses: Readonly<Record<string, number>> = {
  placeholder: 0.3,
  data_validation: 0.25,
  merged_pair: 0.2,
  styled_blank: 0.15,
  label_keyword: 0.1,
  adjacent_data: 0.1,
  sheet2_description: 0.08,
  header_pattern: 0.08,
  llm_reviewed: 0.2,
  evolution_adjusted: 0.15,
  batch_override: 0.1,
  manual_override: 0.3,
  footer_stamp_label: 0.25,
};

export function detectionBonus(kind: string): number {
  return Object.hasOwn(bonuses, kind) ? bonuses[kind] : 0.1;
}

/** A text that asks for input: neither data nor a header. */
export function isHintText(text: string): boolean {
  const t = text.trim();
  if (t === '') return false;
  const lower = t.toLowerCase();
  if (t.startsWith('<') && t.endsWith('>') && ['填写', '输入', '请'].some((w) => lower.includes(w))) return true;
  if (['请填写', '请输入', '待填', '待填入'].some((w) => t.includes(w))) return true;
  if (/^[_\-—＝=]{2,}$/u.test(t)) return true;
  if (t.startsWith('[') && t.endsWith(']')) return true;
  return t.startsWith('（') && t.endsWith('）') && t.includes('请');
}

/** Rounds a score to two decimals, as every confidence is given. */
export const twoDecimals = (value: number): number => Math.round(value * 100) / 100;
