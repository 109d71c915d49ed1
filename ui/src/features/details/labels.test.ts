import { describe, expect, it } from 'vitest';
import { basicInfoRows, groupedDigits, metadataGroups } from './labels';

describe('basic information', () => {
  it('labels a file, with its size in grouped digits, and skips what it lacks', () => {
    const rows = basicInfoRows(
      { id: 'f', name: 'a.pdf', type: 'file', resourceKind: 'pdf', extension: 'pdf', mimeType: 'application/pdf', updatedAt: 'later', size: '1.2 MB', rawSizeBytes: 1234567, relPath: 'docs/a.pdf', aiState: 'none', securityState: 'encrypted' },
      { containerName: '我的空间' },
    );
    expect(rows).toEqual([
      ['类型', '文件'],
      ['资源种类', 'PDF 文档'],
      ['扩展名', '.pdf'],
      ['MIME 类型', 'application/pdf'],
      ['位置', '我的空间'],
      ['相对路径', 'docs/a.pdf'],
      ['修改时间', 'later'],
      ['大小', '1.2 MB (1,234,567 字节)'],
      ['安全状态', '已加密'],
    ]);
  });
  it('labels a folder, an unknown kind as it comes, and an unloaded container', () => {
    const rows = basicInfoRows({ id: 'd', name: 'd', type: 'folder', resourceKind: 'archive', updatedAt: '', childCount: 3, aiState: 'processing', securityState: 'plain' }, {});
    expect(rows).toEqual([
      ['类型', '文件夹'],
      ['资源种类', 'archive'],
      ['位置', '当前空间'],
      ['子节点数', '3'],
      ['AI 状态', '处理中'],
    ]);
  });
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [1234567890, '1,234,567,890'],
  ])('%d → %s', (n, text) => expect(groupedDigits(n)).toBe(text));
});

describe('file metadata', () => {
  it('shows the labelled groups in table order, unknown keys by name, and skips empty values', () => {
    const groups = metadataGroups({
      exif: { iso: 200, camera: 'X100', lens: '23mm', gps: null },
      pdf: { pages: 0, title: '' },
      office: {},
      media: null,
      fileHash: 'abc',
    });
    expect(groups).toEqual([
      { title: '拍摄信息', rows: [['相机型号', 'X100'], ['ISO', '200'], ['lens', '23mm']] },
      { title: 'PDF 信息', rows: [['页数', '0']] },
    ]);
    expect(metadataGroups(null)).toEqual([]);
  });
});
