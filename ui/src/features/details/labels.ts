// The details view's label tables and the rows it shows for one node.
import type { ResourceNode } from '../../lib/ipc';
import { formatListTime } from '../../lib/format';

export const RESOURCE_KIND_LABELS: Record<string, string> = {
  folder: '文件夹',
  markdown: 'Markdown 文档',
  document: 'Office 文档',
  spreadsheet: '电子表格',
  presentation: '演示文稿',
  pdf: 'PDF 文档',
  image: '图片',
  audio: '音频',
  video: '视频',
  other: '其他文件',
};

export const AI_STATE_LABELS: Record<string, string> = { queued: '已排队', processing: '处理中', ready: '已完成', failed: '处理失败' };
export const SECURITY_STATE_LABELS: Record<string, string> = { encrypted: '已加密', locked: '已锁定', decrypted: '已解密' };

export const METADATA_GROUPS: ReadonlyArray<{ key: 'exif' | 'pdf' | 'office' | 'media'; title: string; labels: Record<string, string> }> = [
  {
    key: 'exif',
    title: '拍摄信息',
    labels: { takenAt: '拍摄时间', camera: '相机型号', gps: 'GPS 位置', resolution: '分辨率', iso: 'ISO', aperture: '光圈', exposure: '曝光时间' },
  },
  {
    key: 'pdf',
    title: 'PDF 信息',
    labels: {
      pages: '页数',
      title: '标题',
      author: '作者',
      subject: '主题',
      keywords: '关键词',
      creator: '创建者',
      producer: '生产工具',
      createdAt: '创建时间',
      modifiedAt: '修改时间',
      pdfVersion: 'PDF 版本',
    },
  },
  {
    key: 'office',
    title: 'Office 属性',
    labels: {
      title: '标题',
      author: '作者',
      lastModifiedBy: '最后修改人',
      revisions: '修订次数',
      createdAt: '创建时间',
      modifiedAt: '修改时间',
      application: '应用程序',
      company: '公司',
      pages: '页数',
      words: '字数',
      characters: '字符数',
      lines: '行数',
    },
  },
  { key: 'media', title: '媒体信息', labels: { duration: '时长', bitrate: '比特率', sampleRate: '采样率', channels: '声道数', codec: '编码格式' } },
];

export type DetailNode = ResourceNode & { aiState?: string; securityState?: string; fileMetadata?: Record<string, unknown> | null };

const shown = (v: unknown) => v !== undefined && v !== null && v !== '';
const text = (v: unknown) => (typeof v === 'object' ? JSON.stringify(v) : String(v));

// The rows of one metadata group: labelled keys first in table order, then the rest by key;
// empty values skipped. An empty group gives no rows.
export function metadataRows(group: unknown, labels: Record<string, string>): Array<[string, string]> {
  if (!group || typeof group !== 'object' || Array.isArray(group)) return [];
  const entries = Object.entries(group as Record<string, unknown>).filter(([, v]) => shown(v));
  const order = Object.keys(labels);
  const rank = (k: string) => (order.includes(k) ? order.indexOf(k) : order.length);
  return entries.sort((a, b) => rank(a[0]) - rank(b[0])).map(([k, v]) => [labels[k] ?? k, text(v)]);
}

export function metadataGroups(fileMetadata: unknown): Array<{ title: string; rows: Array<[string, string]> }> {
  if (!fileMetadata || typeof fileMetadata !== 'object') return [];
  const m = fileMetadata as Record<string, unknown>;
  return METADATA_GROUPS.map((g) => ({ title: g.title, rows: metadataRows(m[g.key], g.labels) })).filter((g) => g.rows.length > 0);
}

export const groupedDigits = (n: number) => String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');

// "类型", "资源种类", … for one node; rows without a value are left out.
export function basicInfoRows(node: DetailNode, place: { containerName?: string }): Array<[string, string]> {
  const rows: Array<[string, string | undefined]> = [
    ['类型', node.type === 'folder' ? '文件夹' : '文件'],
    ['资源种类', node.resourceKind ? (RESOURCE_KIND_LABELS[node.resourceKind] ?? node.resourceKind) : undefined],
    ['扩展名', node.extension ? `.${node.extension.replace(/^\./, '')}` : undefined],
    ['MIME 类型', node.mimeType],
    ['位置', place.containerName || '当前空间'],
    ['相对路径', node.relPath],
    ['修改时间', node.updatedAt ? formatListTime(node.updatedAt) : undefined],
    [
      '大小',
      node.type === 'file' && (node.size || typeof node.rawSizeBytes === 'number')
        ? `${node.size ?? ''}${typeof node.rawSizeBytes === 'number' ? ` (${groupedDigits(node.rawSizeBytes)} 字节)` : ''}`.trim()
        : undefined,
    ],
    ['子节点数', node.type === 'folder' ? String(node.childCount ?? node.children?.length ?? 0) : undefined],
    ['AI 状态', node.aiState && node.aiState !== 'none' ? (AI_STATE_LABELS[node.aiState] ?? node.aiState) : undefined],
    ['安全状态', node.securityState && node.securityState !== 'plain' ? (SECURITY_STATE_LABELS[node.securityState] ?? node.securityState) : undefined],
  ];
  return rows.filter((r): r is [string, string] => shown(r[1]));
}
