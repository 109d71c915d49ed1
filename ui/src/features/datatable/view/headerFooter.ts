// The print header and footer: dynamic field chips, fonts and sizes offered by the editor, and the
// delayed save of the whole record after the last change.
import type { HeaderFooter } from '../types';

export const HEADER_FOOTER_SAVE_DELAY_MS = 1000;

export const DYNAMIC_FIELDS = [
  { tag: 'page', label: '页码', description: '当前页码' },
  { tag: 'pages', label: '总页', description: '总页数' },
  { tag: 'date', label: '日期', description: '当前日期' },
  { tag: 'time', label: '时间', description: '当前时间' },
  { tag: 'file', label: '文件', description: '文件名' },
  { tag: 'sheet', label: '表名', description: '工作表名' },
] as const;

export const FONTS = [
  { value: '', label: '默认字体' },
  { value: 'Microsoft YaHei', label: '微软雅黑' },
  { value: 'SimSun', label: '宋体' },
  { value: 'SimHei', label: '黑体' },
  { value: 'KaiTi', label: '楷体' },
  { value: 'FangSong', label: '仿宋' },
] as const;

export const FONT_SIZES: ReadonlyArray<[number, number]> = [
  [1, 10], [2, 12], [3, 14], [4, 16], [5, 18], [6, 20], [7, 24], [8, 28],
];

export const SECTIONS = ['headerLeft', 'headerCenter', 'headerRight', 'footerLeft', 'footerCenter', 'footerRight'] as const;
export type Section = (typeof SECTIONS)[number];

export const EMPTY_HEADER_FOOTER: HeaderFooter = {
  headerLeft: '',
  headerCenter: '',
  headerRight: '',
  footerLeft: '',
  footerCenter: '',
  footerRight: '',
  differentFirst: false,
  differentOddEven: false,
};

// The chip the editor shows for a dynamic field; the saved HTML carries it for the core.
export function chipHtml(tag: string): string {
  const field = DYNAMIC_FIELDS.find((f) => f.tag === tag);
  return field ? `<span contenteditable="false" data-f="${field.tag}">[${field.label}]</span>` : '';
}

// A section as the editor shows it: the field tags a model writes ("<page/>", "<pages></pages>")
// become the chips they stand for, so the page numbers show where they go. The core reads both.
export function sectionWithChips(html: string): string {
  return html.replace(/<(page|pages|date|time|file|sheet)\s*\/?>(?:<\/\1\s*>)?/gi, (_, tag: string) => chipHtml(tag.toLowerCase()));
}

export function emptySectionText(section: Section): string {
  return `点击编辑${section.startsWith('header') ? '页眉' : '页脚'}...`;
}

// Collects edits and saves the whole record once they stop for a second; a failed save is
// reported and the edits stay in the record.
export class HeaderFooterSaver {
  private timer: ReturnType<typeof setTimeout> | null = null;
  record: HeaderFooter;

  constructor(
    initial: HeaderFooter,
    private readonly save: (record: HeaderFooter) => Promise<void>,
    private readonly report: (message: string) => void,
  ) {
    this.record = initial;
  }

  edit(section: Section, html: string): void {
    this.record = { ...this.record, [section]: html };
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), HEADER_FOOTER_SAVE_DELAY_MS);
  }

  async flush(): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    try {
      await this.save(this.record);
    } catch (error) {
      this.report(`更新页眉页脚失败:${typeof error === 'string' ? error : (error as Error)?.message ?? String(error)}`);
    }
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
  }
}
