// How a value of each field type is described to a model, normalised and checked. Every path
// that puts extracted values into a table uses these rules, so a value written by the assistant,
// the background worker or an import looks the same.
const EXAMPLE_EMAIL = 'name@example.com';
const EXAMPLE_URL = 'https://example.com/page';

export const FIELD_TYPES = [
  'text', 'number', 'date', 'datetime', 'time', 'boolean', 'email', 'phone', 'url',
  'currency', 'percentage', 'address', 'id', 'enum', 'json',
] as const;
export type FieldTypeName = (typeof FIELD_TYPES)[number];

interface TypeRule {
  prompt: string;
  // Absent: the type has no shape to check.
  check?: (value: string) => boolean;
  hint: string;
}

const NUMBER = /^-?\d+(\.\d+)?$/;
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const DATETIME = /^\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}$/;
const TIME = /^\d{1,2}:\d{2}(:\d{2})?$/;
const BOOLEAN_WORDS = new Set(['是', '否', 'true', 'false', '对', '错', 'y', 'n', 'yes', 'no']);
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const PHONE = /^1[3-9]\d{9}$/;
const URL_START = /^https?:\/\/[\s\S]+$/;
const PERCENTAGE = /^\d+(\.\d+)?%?$/;
const ID = /^[A-Za-z0-9_-]+$/;

function parsesAsJson(value: string): boolean {
  try {
    JSON.parse(value);
    return true;
  } catch {
    return false;
  }
}

const RULES: Record<FieldTypeName, TypeRule> = {
  text: { prompt: '自由文本,无格式限制', hint: '' },
  number: { prompt: '纯数字,可带小数点和负号(如 42、-3.14、99.50)', check: (v) => NUMBER.test(v), hint: '应为纯数字(可带小数点和负号)' },
  date: {
    prompt: '日期格式 YYYY-MM-DD(如 2024-01-15,不要写 2024/1/1 或 2024年1月1日)',
    check: (v) => DATE.test(v),
    hint: '应为 YYYY-MM-DD 格式(如 2024-01-15)',
  },
  datetime: {
    prompt: '日期时间格式 YYYY-MM-DD HH:mm:ss(如 2024-01-15 14:30:00)',
    check: (v) => DATETIME.test(v),
    hint: '应为 YYYY-MM-DD HH:mm:ss 格式',
  },
  time: { prompt: '时间格式 HH:mm 或 HH:mm:ss(如 14:30 或 14:30:00)', check: (v) => TIME.test(v), hint: '应为 HH:mm 或 HH:mm:ss 格式' },
  boolean: {
    prompt: '是/否、true/false、对/错、Y/N(任选一种,不要混用)',
    check: (v) => BOOLEAN_WORDS.has(v.toLowerCase()),
    hint: '应为 是/否 / true/false / 对/错 / Y/N',
  },
  email: {
    prompt: `邮箱格式 xxx@域名.后缀(如 ${EXAMPLE_EMAIL})`,
    check: (v) => EMAIL.test(v),
    hint: `应为邮箱格式(如 ${EXAMPLE_EMAIL})`,
  },
  phone: {
    prompt: '11 位手机号,1 开头(如 13812345678,不要带空格或横线)',
    check: (v) => PHONE.test(v),
    hint: '应为 11 位手机号(1 开头,不带空格/横线)',
  },
  url: {
    prompt: `完整 URL,以 http:// 或 https:// 开头(如 ${EXAMPLE_URL})`,
    check: (v) => URL_START.test(v),
    hint: '应为完整 URL(以 http:// 或 https:// 开头)',
  },
  currency: { prompt: '货币金额,纯数字可带小数点(如 99.50、-10、100)', check: (v) => NUMBER.test(v), hint: '应为金额数字(可带小数点和负号)' },
  percentage: {
    prompt: '百分比数字,可带 % 后缀(如 50、99.5% — 不要写"百分之五十")',
    check: (v) => PERCENTAGE.test(v),
    hint: '应为百分比数字(如 50 或 50%)',
  },
  address: { prompt: '地址,自由文本(可含省/市/区/街道)', hint: '' },
  id: { prompt: 'ID/编号,字母数字下划线短横线(如 A001、user_42、X-2024)', check: (v) => ID.test(v), hint: '应为 ID 格式(字母数字下划线短横线)' },
  enum: { prompt: '枚举值(具体可选值见字段备注 comment,从中选一个)', hint: '' },
  json: { prompt: 'JSON 字符串(如 {"key":"value"} 或 ["a","b"])', check: parsesAsJson, hint: '应为合法 JSON 字符串' },
};

function ruleOf(type: string | undefined): TypeRule | undefined {
  const key = type || 'text';
  return Object.prototype.hasOwnProperty.call(RULES, key) ? RULES[key as FieldTypeName] : undefined;
}

export function isFieldType(type: string): type is FieldTypeName {
  return ruleOf(type) !== undefined;
}

// The rule text a model is given for a type; "" for a type not in the table.
export function typePromptRule(type: string | undefined): string {
  return ruleOf(type)?.prompt ?? '';
}

export interface CheckResult {
  valid: boolean;
  hint?: string;
}

function isBlank(value: unknown): boolean {
  return value === undefined || value === null || String(value).trim() === '';
}

// Whether a value has its type's shape. Empty values, unknown types and types without a shape
// always pass; a failure carries the type's hint.
export function checkValue(type: string | undefined, value: unknown): CheckResult {
  if (isBlank(value)) return { valid: true };
  const rule = ruleOf(type);
  if (!rule?.check) return { valid: true };
  return rule.check(String(value)) ? { valid: true } : { valid: false, hint: rule.hint };
}

const pad2 = (s: string): string => s.padStart(2, '0');

const DATE_SEPARATED = /(?<!\d)(\d{4})[-/.年](\d{1,2})[-/.月](\d{1,2})日?/;
const DATE_COMPACT = /(?<!\d)(\d{4})(\d{2})(\d{2})(?!\d)/;
const DATETIME_SEPARATED = /(?<!\d)(\d{4})[-/.年](\d{1,2})[-/.月](\d{1,2})[日\sT]+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?/;
const DATETIME_COMPACT = /(?<!\d)(\d{4})(\d{2})(\d{2})[\sT]?(\d{2})(\d{2})(\d{2})?(?!\d)/;

function normaliseDate(v: string): string {
  const m = DATE_SEPARATED.exec(v) ?? DATE_COMPACT.exec(v);
  if (!m) return v;
  const out = `${m[1]}-${pad2(m[2]!)}-${pad2(m[3]!)}`;
  return DATE.test(out) ? out : v;
}

function normaliseDatetime(v: string): string {
  const m = DATETIME_SEPARATED.exec(v) ?? DATETIME_COMPACT.exec(v);
  if (m) {
    const out = `${m[1]}-${pad2(m[2]!)}-${pad2(m[3]!)} ${pad2(m[4]!)}:${pad2(m[5]!)}:${pad2(m[6] ?? '00')}`;
    if (DATETIME.test(out)) return out;
  }
  const date = normaliseDate(v);
  return DATE.test(date) ? date : v;
}

function normaliseTime(v: string): string {
  const m = /(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?/.exec(v);
  if (!m) return v;
  return m[3] === undefined ? `${pad2(m[1]!)}:${pad2(m[2]!)}` : `${pad2(m[1]!)}:${pad2(m[2]!)}:${pad2(m[3])}`;
}

function normalisePhone(v: string): string {
  const cleaned = v.replace(/[\s\-()（）]/g, '').replace(/^\+?86/, '');
  return /1[3-9]\d{9}/.exec(cleaned)?.[0] ?? cleaned;
}

function normaliseNumber(v: string): string {
  const cleaned = v.replace(/,\s*/g, '').replace(/\s+/g, '');
  return /-?\d+(\.\d+)?/.exec(cleaned)?.[0] ?? cleaned;
}

function normalisePercentage(v: string): string {
  const cleaned = v.replace(/\s+/g, '');
  return /-?\d+(\.\d+)?%?/.exec(cleaned)?.[0] ?? cleaned;
}

function normaliseEmail(v: string): string {
  const cleaned = v.toLowerCase().replace(/^mailto:/, '');
  return /[\w.+-]+@[\w-]+\.[\w.-]+/.exec(cleaned)?.[0] ?? cleaned;
}

const YES = new Set(['是', 'yes', 'true', '1', '对', '√', '✓']);
const NO = new Set(['否', 'no', 'false', '0', '错', '×', '✗']);

function normaliseBoolean(v: string): string {
  const lower = v.toLowerCase();
  if (YES.has(lower)) return '是';
  if (NO.has(lower)) return '否';
  return v;
}

const NORMALISERS: Partial<Record<string, (trimmed: string) => string>> = {
  phone: normalisePhone,
  date: normaliseDate,
  datetime: normaliseDatetime,
  time: normaliseTime,
  number: normaliseNumber,
  currency: normaliseNumber,
  percentage: normalisePercentage,
  email: normaliseEmail,
  url: (v) => /https?:\/\/[^\s<>"']+/.exec(v)?.[0] ?? v,
  id: (v) => v.replace(/\s+/g, ''),
  boolean: normaliseBoolean,
};

// The value in its type's canonical form where one can be found, else the trimmed value.
export function normaliseValue(type: string | undefined, value: unknown): string {
  if (isBlank(value)) return '';
  const trimmed = String(value).trim();
  const normalise = Object.prototype.hasOwnProperty.call(NORMALISERS, type ?? '') ? NORMALISERS[type!] : undefined;
  return normalise ? normalise(trimmed) : trimmed;
}

export interface InvalidCell {
  row: number;
  col: number;
  fieldName: string;
  fieldType: string;
  value: string;
  hint: string;
}

// Every cell whose column has a field (by position) and fails that field's check.
export function findInvalidCells(fields: ReadonlyArray<{ name: string; type?: string }>, rows: ReadonlyArray<ReadonlyArray<unknown>>): InvalidCell[] {
  const out: InvalidCell[] = [];
  // Each column's rule is looked up once; columns whose type has no shape are not visited.
  const checked: Array<{ col: number; check: (v: string) => boolean; hint: string; name: string; type: string }> = [];
  fields.forEach((field, col) => {
    const rule = ruleOf(field.type);
    if (rule?.check) checked.push({ col, check: rule.check, hint: rule.hint || '格式不规范', name: field.name, type: field.type || 'text' });
  });
  if (checked.length === 0) return out;
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    for (const c of checked) {
      if (c.col >= row.length) continue;
      const value = row[c.col];
      if (isBlank(value)) continue;
      const text = String(value);
      if (!c.check(text)) out.push({ row: r, col: c.col, fieldName: c.name, fieldType: c.type, value: text, hint: c.hint });
    }
  }
  return out;
}
