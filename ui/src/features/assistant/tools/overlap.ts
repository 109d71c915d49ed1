// A developer's check of the tool catalogue: pairs of tools whose descriptions say nearly the
// same, which confuse the model's choice. Installed on the window as __checkToolOverlap.
import type { ToolDefinition } from '../loop/types';

const BOILERPLATE = [
  '默认落盘到用户当前浏览的文件夹;仅当用户明确要求保存到特定目录时才传 save_path。',
  '默认落盘到用户当前浏览的文件夹;仅当用户明确要求保存到特定目录时才传 save_path',
  '默认落盘到用户当前浏览的文件夹',
  '仅当用户明确要求保存到特定目录时才传 save_path',
  '相当于点击浏览器',
  '按钮',
  '建议 ≤ 1000 字',
  '建议≤1000字',
];
const STOP_CHARS = new Set('的了在是我有和就不人都一个上也很到说要去你会着没看好自这他她它们那可以及与或等之为所其能对中么吗吧呢啊但被把让向从按使用将');
const STOP_WORDS = new Set(
  'the a an is are was were be been being to of in for on with at by from as and or not no if it its this that can will would could should may do does has have had use used using get set add remove move swap when then than also only just all each any some more most into out up down'.split(' '),
);
const VERBS = '读取 写入 创建 删除 复制 移动 搜索 查看 查询 合并 拆分 转换 导出 导入 生成 识别 抽取 返填 保存 加载 列表 统计 分析 预览 标注 编辑 排版 恢复 校验 刷新'.split(' ');
const OPPOSITES: ReadonlyArray<[string, string]> = (
  '后退/前进 上一页/下一页 上一个/下一个 上一条/下一条 左/右 前/后 上/下 开/关 打开/关闭 启动/停止 开始/结束 升序/降序 图/音 图/视频 音/视频 图像/音频 图像/视频 音频/视频 图片/音频 图片/视频 添加/删除 新增/删除 插入/删除 创建/删除 导入/导出 写入/读取 保存/加载 编码/解码 加密/解密 压缩/解压 合并/拆分 展开/折叠 显示/隐藏 成功/失败 启用/禁用 是/否'
)
  .split(' ')
  .map((p) => p.split('/') as [string, string]);

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

function stripped(description: string): string {
  let d = description;
  for (const phrase of BOILERPLATE) d = d.split(phrase).join('');
  return d;
}

// The keywords of a description, each kind under its own prefix so the kinds never meet.
export function keywordsOf(description: string): Set<string> {
  const d = stripped(description);
  const out = new Set<string>();
  const cjk = [...d].filter((c) => CJK.test(c));
  for (let i = 0; i + 1 < cjk.length; i += 1) {
    if (STOP_CHARS.has(cjk[i]) && STOP_CHARS.has(cjk[i + 1])) continue;
    out.add(`c:${cjk[i]}${cjk[i + 1]}`);
  }
  const latin = [...d].map((c) => (CJK.test(c) ? ' ' : c)).join('').toLowerCase();
  for (const w of latin.split(/[^\p{L}\p{N}]+/u)) if (w.length >= 2 && !STOP_WORDS.has(w)) out.add(`w:${w}`);
  for (const v of VERBS) if (d.includes(v)) out.add(`v:${v}`);
  return out;
}

function jaccard<T>(a: ReadonlySet<T>, b: ReadonlySet<T>): number {
  if (a.size === 0 && b.size === 0) return 0;
  let common = 0;
  for (const x of a) if (b.has(x)) common += 1;
  return common / (a.size + b.size - common);
}

function opposed(a: string, b: string): boolean {
  return OPPOSITES.some(([x, y]) => (a.includes(x) && b.includes(y)) || (a.includes(y) && b.includes(x)));
}

function sameBesidesOfficePrefix(a: string, b: string): boolean {
  const bare = (n: string) => n.replace(/^fs_(docx|xlsx|pptx)_/, '');
  return a !== b && bare(a) === bare(b) && (bare(a) !== a || bare(b) !== b);
}

export interface OverlapPair {
  a: string;
  b: string;
  similarity: number;
  common: string[];
  descriptionA: string;
  descriptionB: string;
}

export function checkToolOverlap(tools: readonly ToolDefinition[], threshold = 0.5): OverlapPair[] {
  const entries = tools.map((t) => ({ name: t.function.name, description: t.function.description, keys: keywordsOf(t.function.description) }));
  const pairs: OverlapPair[] = [];
  for (let i = 0; i < entries.length; i += 1) {
    for (let j = i + 1; j < entries.length; j += 1) {
      const x = entries[i];
      const y = entries[j];
      if (sameBesidesOfficePrefix(x.name, y.name)) continue;
      const base = jaccard(x.keys, y.keys);
      if (base === 0) continue;
      const factor = opposed(stripped(x.description), stripped(y.description)) ? 0.3 : 0.5 + 0.5 * jaccard(new Set(x.name.split('_')), new Set(y.name.split('_')));
      const similarity = Math.round(base * factor * 1000) / 1000;
      if (similarity < threshold) continue;
      const common = [...x.keys].filter((k) => y.keys.has(k)).slice(0, 10).map((k) => k.slice(2));
      pairs.push({ a: x.name, b: y.name, similarity, common, descriptionA: x.description, descriptionB: y.description });
    }
  }
  pairs.sort((p, q) => q.similarity - p.similarity);
  return pairs;
}

export function printToolOverlap(pairs: readonly OverlapPair[]): void {
  if (pairs.length === 0) {
    console.info('[工具重复检测] 未发现重复工具对 (阈值内无匹配)');
    return;
  }
  console.info(`[工具重复检测] 发现 ${pairs.length} 对可能的重复工具:`);
  for (const p of pairs) {
    const level = p.similarity >= 0.7 ? '高' : p.similarity >= 0.5 ? '中' : '低';
    console.info(
      `[${level}] ${p.a} ↔ ${p.b} 相似度 ${p.similarity}\n  共同关键词: ${p.common.length ? p.common.join(', ') : '(无)'}\n  ${p.a}: ${p.descriptionA.slice(0, 80)}\n  ${p.b}: ${p.descriptionB.slice(0, 80)}`,
    );
  }
}

export function installToolOverlapCheck(tools: () => readonly ToolDefinition[]): void {
  if (typeof window === 'undefined') return;
  (window as unknown as { __checkToolOverlap?: (threshold?: number) => OverlapPair[] }).__checkToolOverlap = (threshold = 0.5) => {
    const pairs = checkToolOverlap(tools(), threshold);
    printToolOverlap(pairs);
    return pairs;
  };
}
