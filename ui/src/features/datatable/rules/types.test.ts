import { describe, expect, it } from 'vitest';
import { FIELD_TYPES, checkValue, findInvalidCells, normaliseValue, typePromptRule } from './types';

describe('type checks', () => {
  // [type, value, valid]
  const cases: Array<[string, string, boolean]> = [
    ['number', '-3.14', true], ['number', '1,000', false], ['number', '42元', false],
    ['date', '2024-01-15', true], ['date', '2024/1/15', false], ['date', '2024-13-45', true],
    ['datetime', '2024-01-15 14:30:00', true], ['datetime', '2024-01-15T14:30:00', true], ['datetime', '2024-01-15', false],
    ['time', '9:05', true], ['time', '14:30:00', true], ['time', '14:3', false],
    ['boolean', 'YES', true], ['boolean', 'y', true], ['boolean', '√', false],
    ['email', 'a.b@example.cn', true], ['email', 'a@b', false], ['email', 'a b@c.d', false],
    ['phone', '13812345678', true], ['phone', '12812345678', false], ['phone', '138 1234 5678', false],
    ['url', 'https://x', true], ['url', 'http://', false], ['url', 'ftp://x.y', false],
    ['currency', '-10', true], ['percentage', '99.5%', true], ['percentage', '-5', false],
    ['id', 'X-2024_a', true], ['id', 'A 01', false],
    ['json', '{"k":1}', true], ['json', '{k:1}', false],
    ['text', 'anything', true], ['enum', 'x', true], ['address', 'x', true], ['unknown-type', 'x', true],
  ];
  it.each(cases)('%s %j → %s', (type, value, valid) => {
    const result = checkValue(type, value);
    expect(result.valid).toBe(valid);
    if (!valid) expect(result.hint).toBeTruthy();
  });

  it('passes empty values of every type and covers all fifteen types with a prompt rule', () => {
    for (const type of FIELD_TYPES) {
      expect(checkValue(type, '').valid).toBe(true);
      expect(checkValue(type, null).valid).toBe(true);
      expect(typePromptRule(type)).not.toBe('');
    }
    expect(FIELD_TYPES).toHaveLength(15);
    expect(typePromptRule('nope')).toBe('');
    expect(typePromptRule(undefined)).toBe(typePromptRule('text'));
  });
});

describe('normalisation', () => {
  const cases: Array<[string, string, string]> = [
    ['date', '2024年1月5日', '2024-01-05'],
    ['date', '20240105', '2024-01-05'],
    ['date', '2024/13/45', '2024-13-45'],
    ['date', '  下周一 ', '下周一'],
    ['datetime', '2024-1-5 9:5', '2024-01-05 09:05:00'],
    ['datetime', '2024年1月5日 9:05:07', '2024-01-05 09:05:07'],
    ['datetime', '20240105T0905', '2024-01-05 09:05:00'],
    ['datetime', '2024/1/5', '2024-01-05'],
    ['time', '下午 9:5', '09:05'],
    ['time', '9:05:7', '09:05:07'],
    ['number', '1, 234.50 元', '1234.50'],
    ['currency', '¥ 12,000元', '12000'],
    ['number', 'n/a', 'n/a'],
    ['percentage', ' 12.5 % ', '12.5%'],
    ['phone', '+86 138-1234-5678', '13812345678'],
    ['phone', '(021) 1234', '0211234'],
    ['email', 'MAILTO:Zhang.San@Example.COM', 'zhang.san@example.com'],
    ['url', '见 <https://a.cn/x?y=1> 处', 'https://a.cn/x?y=1'],
    ['id', ' A 0 1 ', 'A01'],
    ['boolean', '✓', '是'],
    ['boolean', 'FALSE', '否'],
    ['boolean', '也许', '也许'],
    ['text', '  x  ', 'x'],
    ['json', ' {"a":1} ', '{"a":1}'],
  ];
  it.each(cases)('%s %j → %j', (type, value, out) => {
    expect(normaliseValue(type, value)).toBe(out);
  });

  it('gives "" for missing or blank values', () => {
    expect(normaliseValue('number', undefined)).toBe('');
    expect(normaliseValue('date', '   ')).toBe('');
  });

  it('a date without a time fails the datetime check after normalisation', () => {
    expect(checkValue('datetime', normaliseValue('datetime', '2024年1月5日')).valid).toBe(false);
  });
});

describe('invalid cells', () => {
  it('reports failing cells by position, only for columns that have a field', () => {
    const fields = [{ name: '金额', type: 'number' }, { name: '日期', type: 'date' }];
    const rows = [['12', '2024-01-01', 'extra'], ['十二', 'bad', 'x'], ['', '']];
    expect(findInvalidCells(fields, rows)).toEqual([
      { row: 1, col: 0, fieldName: '金额', fieldType: 'number', value: '十二', hint: '应为纯数字(可带小数点和负号)' },
      { row: 1, col: 1, fieldName: '日期', fieldType: 'date', value: 'bad', hint: '应为 YYYY-MM-DD 格式(如 2024-01-15)' },
    ]);
  });
});
