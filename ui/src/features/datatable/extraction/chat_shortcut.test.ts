import { describe, expect, it } from 'vitest';
import { asksForDataTable, createTableShortcut } from './chat_shortcut';

const XLSX = { kind: 'file', name: '材料汇总.XLSX', pathHint: '资料/材料汇总.XLSX' };

describe('the chat shortcut to a data table', () => {
  it.each([
    ['把附件转成数据表', true],
    ['帮我建表', true],
    ['新建一个数据库表', true],
    ['查询数据表里张三的金额', false],
    ['在数据表里新建一行', false],
    ['数据表是什么', false],
    ['   ', false],
  ])('%s → %s', (text, expected) => {
    expect(asksForDataTable(text)).toBe(expected);
  });

  it('becomes the create-from-file request of the first table-like attachment, any case of extension', () => {
    const request = createTableShortcut(' 把这个文件转成数据表 ', [{ kind: 'file', name: '说明.pdf' }, XLSX]);
    expect(request?.startsWith('请根据附件文件 "材料汇总.XLSX" 创建数据表。')).toBe(true);
    expect(request).toContain('reference_file_path: "资料/材料汇总.XLSX"');
  });

  it('leaves other messages as typed', () => {
    expect(createTableShortcut('查询数据表', [XLSX])).toBeUndefined();
    expect(createTableShortcut('转成数据表', [{ kind: 'file', name: '照片.png' }])).toBeUndefined();
    expect(createTableShortcut('转成数据表', [{ kind: 'folder', name: '表.xlsx' }])).toBeUndefined();
  });
});
