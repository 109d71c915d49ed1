// How a cell's value is checked and normalised by its field's type, and under which key a field's
// value comes back from the table's SQLite mirror. The grid, its fixes and the workbook import
// share these rules with every other writer of a data table.
import type { MetaField } from '../types';

interface TypeRule {
  prompt: string;
  check?: (value: string) => boolean;
  hint: string;
}

const EXAMPLE_EMAIL = 'name@example.com';
const EXAMPLE_URL = 'https://www.example.com';
const NUMBER = /^-?\d+(\.\d+)?$/;
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const DATETIME = /^\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}$/;
const BOOLEAN_WORDS = new Set(['是', '否', 'true', 'false', '对', '错', 'y', 'n', 'yes', 'no']);

function parsesAsJson(value: string): boolean {
  try {
    JSON.parse(value);
    return true;
  } catch {
    return false;
  }
}

const TYPE_RULES: Record<string, TypeRule> = {
  text: { prompt: '自由文本,无格式限制', hint: '' },
  number: { prompt: '纯数字,可带小数点和负号(如 42、-3.14、99.50)', check: (v) => NUMBER.test(v), hint: '应为纯数字(可带小数点和负号)' },
  date: { prompt: '日期格式 YYYY-MM-DD(如 2024-01-15,不要写 2024/1/1 或 2024年1月1日)', check: (v) => DATE.test(v), hint: '应为 YYYY-MM-DD 格式(如 2024-01-15)' },
  datetime: { prompt: '日期时间格式 YYYY-MM-DD HH:mm:ss(如 2024-01-15 14:30:00)', check: (v) => DATETIME.test(v), hint: '应为 YYYY-MM-DD HH:mm:ss 格式' },
  time: { prompt: '时间格式 HH:mm 或 HH:mm:ss(如 14:30 或 14:30:00)', check: (v) => /^\d{1,2}:\d{2}(:\d{2})?$/.test(v), hint: '应为 HH:mm 或 HH:mm:ss 格式' },
  boolean: { prompt: '是/否、true/false、对/错、Y/N(任选一种,不要混用)', check: (v) => BOOLEAN_WORDS.has(v.toLowerCase()), hint: '应为 是/否 / true/false / 对/错 / Y/N' },
  email: { prompt: `邮箱格式 xxx@xxx.xxx(如 ${EXAMPLE_EMAIL})`, check: (v) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(v), hint: `应为邮箱格式(如 ${EXAMPLE_EMAIL})` },
  phone: { prompt: '11 位手机号,1 开头(如 13812345678,不要带空格或横线)', check: (v) => /^1[3-9]\d{9}$/.test(v), hint: '应为 11 位手机号(1 开头,不带空格/横线)' },
  url: { prompt: `完整 URL,以 http:// 或 https:// 开头(如 ${EXAMPLE_URL})`, check: (v) => /^https?:\/\/.+/.test(v), hint: '应为完整 URL(以 http:// 或 https:// 开头)' },
  currency: { prompt: '货币金额,纯数字可带小数点(如 99.50、-10、100)', check: (v) => NUMBER.test(v), hint: '应为金额数字(可带小数点和负号)' },
  percentage: { prompt: '百分比数字,可带 % 后缀(如 50、99.5% — 不要写"百分之五十")', check: (v) => /^\d+(\.\d+)?%?$/.test(v), hint: '应为百分比数字(如 50 或 50%)' },
  address: { prompt: '地址,自由文本(可含省/市/区/街道)', hint: '' },
  id: { prompt: 'ID/编号,字母数字下划线短横线(如 A001、user_42、X-2024)', check: (v) => /^[A-Za-z0-9_-]+$/.test(v), hint: '应为 ID 格式(字母数字下划线短横线)' },
  enum: { prompt: '枚举值(具体可选值见字段备注 comment,从中选一个)', hint: '' },
  json: { prompt: 'JSON 字符串(如 {"key":"value"} 或 ["a","b"])', check: parsesAsJson, hint: '应为合法 JSON 字符串' },
};

export const fieldTypeOf = (field: MetaField | undefined): string => field?.type || 'text';

// The text that tells a model how a value of this type is written; "" for an unknown type.
export function typePromptRule(type: string): string {
  return TYPE_RULES[type]?.prompt ?? '';
}

export interface CheckResult {
  valid: boolean;
  hint?: string;
}

// Empty values and types without a rule always pass.
export function checkFieldValue(type: string, value: string | null | undefined): CheckResult {
  if (value === null || value === undefined || value === '') return { valid: true };
  const rule = TYPE_RULES[type];
  if (!rule?.check) return { valid: true };
  return rule.check(value) ? { valid: true } : { valid: false, hint: rule.hint };
}

const pad2 = (s: string) => s.padStart(2, '0');

function normaliseDate(v: string): string | null {
  const m = /(\d{4})[-/.年](\d{1,2})[-/.月](\d{1,2})日?/.exec(v) ?? /(\d{4})(\d{2})(\d{2})/.exec(v);
  if (!m) return null;
  const out = `${m[1]}-${pad2(m[2])}-${pad2(m[3])}`;
  return DATE.test(out) ? out : null;
}

function normaliseDatetime(v: string): string {
  const m =
    /(\d{4})[-/.年](\d{1,2})[-/.月](\d{1,2})(?:日|[\sT])+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?/.exec(v) ??
    /(\d{4})(\d{2})(\d{2})[ T]?(\d{2})(\d{2})(\d{2})?/.exec(v);
  if (m) {
    const out = `${m[1]}-${pad2(m[2])}-${pad2(m[3])} ${pad2(m[4])}:${pad2(m[5])}:${pad2(m[6] ?? '00')}`;
    if (DATETIME.test(out)) return out;
  }
  return normaliseDate(v) ?? v;
}

const TRUE_WORDS = new Set(['是', 'yes', 'true', '1', '对', '√', '✓']);
const FALSE_WORDS = new Set(['否', 'no', 'false', '0', '错', '×', '✗']);

const NORMALISERS: Record<string, (v: string) => string> = {
  phone: (v) => {
    const cleaned = v.replace(/[\s\-()（）]/g, '').replace(/^\+?86/, '');
    return /1[3-9]\d{9}/.exec(cleaned)?.[0] ?? cleaned;
  },
  date: (v) => normaliseDate(v) ?? v,
  datetime: normaliseDatetime,
  time: (v) => {
    const m = /(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?/.exec(v);
    if (!m) return v;
    return `${pad2(m[1])}:${pad2(m[2])}${m[3] !== undefined ? `:${pad2(m[3])}` : ''}`;
  },
  number: normaliseNumber,
  currency: normaliseNumber,
  percentage: (v) => {
    const cleaned = v.replace(/\s+/g, '');
    return /-?\d+(\.\d+)?%?/.exec(cleaned)?.[0] ?? cleaned;
  },
  email: (v) => {
    const cleaned = v.toLowerCase().replace(/^mailto:/, '');
    return /[\w.+-]+@[\w-]+\.[\w.-]+/.exec(cleaned)?.[0] ?? cleaned;
  },
  url: (v) => /https?:\/\/[^\s<>"']+/.exec(v)?.[0] ?? v,
  id: (v) => v.replace(/\s+/g, ''),
  boolean: (v) => {
    const lower = v.toLowerCase();
    if (TRUE_WORDS.has(lower)) return '是';
    if (FALSE_WORDS.has(lower)) return '否';
    return v;
  },
};

function normaliseNumber(v: string): string {
  const cleaned = v.replace(/,\s*/g, '').replace(/\s+/g, '');
  return /-?\d+(\.\d+)?/.exec(cleaned)?.[0] ?? cleaned;
}

export function normaliseFieldValue(type: string, value: string | null | undefined): string {
  const trimmed = (value ?? '').trim();
  if (!trimmed) return '';
  return (NORMALISERS[type] ?? ((v: string) => v))(trimmed);
}

// The key under which a query of the mirror returns this field's value.
export function mirrorColumnKey(field: MetaField): string {
  const path = field.semantic_path ?? '';
  const base = field.group_id && path ? path : field.name;
  const key = (base ?? '').replace(/[^A-Za-z0-9_\u4e00-\u9fff]/g, '_');
  if (!key) return 'col';
  return /^[0-9]/.test(key) ? `c_${key}` : key;
}

export interface InvalidCell {
  row: number;
  col: number;
  fieldName: string;
  fieldType: string;
  value: string;
  hint: string;
}

export function findInvalidCells(fields: MetaField[], rows: string[][]): InvalidCell[] {
  const out: InvalidCell[] = [];
  const types = fields.map(fieldTypeOf);
  rows.forEach((row, r) => {
    for (let c = 0; c < fields.length && c < row.length; c++) {
      const result = checkFieldValue(types[c], row[c]);
      if (!result.valid) {
        out.push({ row: r, col: c, fieldName: fields[c].name, fieldType: types[c], value: row[c], hint: result.hint || '格式不规范' });
      }
    }
  });
  return out;
}

// A fix that keeps a value only when its normal form passes the check.
export function fixedCellValue(type: string, value: string): string | null {
  const fixed = normaliseFieldValue(type, value);
  return checkFieldValue(type, fixed).valid ? fixed : null;
}
