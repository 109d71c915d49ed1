import { describe, expect, it } from 'vitest';
import {
  columnStatistics,
  displayOrder,
  distinctValues,
  duplicateCellKey,
  findDuplicateRows,
  parsePastedRows,
  sortedOrder,
  statisticsText,
} from './gridRules';

const FIELDS = ['姓名', '部门', '金额'];

describe('pasted text', () => {
  it.each([
    ['a header line of the field names is skipped', '姓名\t部门\t金额\n张三\t研发\t10\n李四\t销售\t20', [['张三', '研发', '10'], ['李四', '销售', '20']]],
    ['half of the names is enough for a header', '姓名\t部门\t备注\n张三\t研发\tx', [['张三', '研发', 'x']]],
    ['fewer than half is data', '姓名\tA\tB\n张三\t研发\t1', [['姓名', 'A', 'B'], ['张三', '研发', '1']]],
    ['header cells are trimmed', ' 姓名 \t 部门\n王五\t财务', [['王五', '财务', '']]],
    ['blank lines and all-blank rows are dropped', '张三\t研发\t1\n\n \t \t\n李四\t销售\t2\n', [['张三', '研发', '1'], ['李四', '销售', '2']]],
    ['short lines get empty cells, long lines are cut', '张三\n李四\t销售\t2\t多余', [['张三', '', ''], ['李四', '销售', '2']]],
    ['Windows line ends', '张三\t研发\t1\r\n李四\t销售\t2\r\n', [['张三', '研发', '1'], ['李四', '销售', '2']]],
    ['one line with a tab is a row', '张三\t研发', [['张三', '研发', '']]],
  ])('%s', (_, text, rows) => {
    expect(parsePastedRows(text, FIELDS)).toEqual(rows);
  });

  it.each([['plain text'], ['one line\n\n'], ['']])('%j is not tabular and stays in the cell', (text) => {
    expect(parsePastedRows(text, FIELDS)).toBeNull();
  });
});

describe('sorting', () => {
  const rows = [['1,200'], ['面议'], ['30'], [''], ['-5'], ['200.5']];
  const values = (order: number[]) => order.map((i) => rows[i][0]);

  it.each([
    ['currency ascending: numbers by value, the rest last', 'currency', 'asc', ['-5', '30', '200.5', '1,200', '面议', '']],
    ['currency descending is the reverse', 'currency', 'desc', ['面议', '', '1,200', '200.5', '30', '-5']],
    ['percentage compares as numbers', 'percentage', 'asc', ['-5', '30', '200.5', '1,200', '面议', '']],
  ] as const)('%s', (_, type, direction, expected) => {
    expect(values(sortedOrder(rows, 0, direction, type))).toEqual(expected);
  });

  it('text compares by Chinese collation of trimmed values and keeps ties in order', () => {
    const texts = [[' 张三', 'a'], ['李四', 'b'], ['张三', 'c'], ['阿明', 'd']];
    expect(sortedOrder(texts, 0, 'asc', 'text').map((i) => texts[i][1])).toEqual(['d', 'b', 'a', 'c']);
  });
});

describe('column filters', () => {
  const rows = [['研发'], [' 研发'], [''], ['销售'], ['  ']];

  it('lists distinct trimmed values with counts, blank as (空)', () => {
    expect(distinctValues(rows, 0)).toEqual([
      { value: '', label: '(空)', count: 2 },
      { value: '销售', label: '销售', count: 1 },
      { value: '研发', label: '研发', count: 2 },
    ]);
  });

  it.each([
    ['no filter shows all', new Map(), [0, 1, 2, 3, 4]],
    ['unticking a value hides rows holding it after trimming', new Map([[0, new Set(['研发'])]]), [2, 3, 4]],
    ['unticking (空) hides blank cells', new Map([[0, new Set([''])]]), [0, 1, 3]],
    ['an empty set (all ticked) hides nothing', new Map([[0, new Set<string>()]]), [0, 1, 2, 3, 4]],
  ])('%s', (_, filters, shown) => {
    expect(displayOrder(rows, filters, null)).toEqual(shown);
  });

  it('filters apply to the sorted order', () => {
    const data = [['3'], ['1'], ['2']];
    expect(displayOrder(data, new Map([[0, new Set(['2'])]]), { col: 0, direction: 'asc', fieldType: 'number' })).toEqual([1, 0]);
  });
});

describe('duplicate rows', () => {
  it.each([
    ['full-width letters and digits equal half-width', 'ＡＢＣ１２', 'abc12'],
    ['white space runs and ideographic spaces become one blank', ' 张\u3000 三  ', '张 三'],
    ['case is ignored', 'Hello World', 'hello world'],
  ])('%s', (_, a, b) => {
    expect(duplicateCellKey(a)).toBe(duplicateCellKey(b));
  });

  it('keeps first occurrences and ignores rows blank in every chosen field', () => {
    const rows = [
      ['张三', '研发', '1'],
      ['张三 ', '销售', '2'],
      ['', '', '3'],
      ['', ' ', '4'],
      ['ＺＨＡＮＧ', '研发', '5'],
      ['zhang', '研发', '6'],
    ];
    expect(findDuplicateRows(rows, [0])).toEqual([1, 5]);
    expect(findDuplicateRows(rows, [0, 1])).toEqual([5]);
  });

  it('compares the chosen cells as a whole, not their concatenation', () => {
    expect(findDuplicateRows([['ab', 'c'], ['a', 'bc']], [0, 1])).toEqual([]);
  });
});

describe('column statistics', () => {
  it.each([
    ['number: sum, average, min and max, commas removed', 'number', ['1,000', '2', '', 'x', '3'], '金额 · 计数: 4 / 5 · 去重: 4 · 求和: 1005 · 平均: 335 · 最小: 2 · 最大: 1000'],
    ['non-integers with two decimals', 'currency', ['1.5', '2.25', '1.5'], '金额 · 计数: 3 / 3 · 去重: 2 · 求和: 5.25 · 平均: 1.75 · 最小: 1.50 · 最大: 2.25'],
    ['percentages with a % sign count', 'percentage', ['50%', '25'], '金额 · 计数: 2 / 2 · 去重: 2 · 求和: 75 · 平均: 37.50 · 最小: 25 · 最大: 50'],
    ['text gets counts only', 'text', ['a', 'a ', '', '1'], '金额 · 计数: 3 / 4 · 去重: 2'],
    ['a number column without numbers gets counts only', 'number', ['x', ''], '金额 · 计数: 1 / 2 · 去重: 1'],
  ])('%s', (_, type, cells, text) => {
    expect(statisticsText('金额', columnStatistics(cells.map((c) => [c]), 0, type))).toBe(text);
  });
});
