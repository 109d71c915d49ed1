import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { openRenderablePdf } from './pdfRender';
import { base64ToBytes } from './multimodal';
import { forgetTextFont, htmlToPlain, markdownToPlain, NO_FONT_TEXT, textFonts, wrapLine } from './textPdf';
import { toolBench, type ToolBench } from './testkit';

// Fonts of this machine, read straight from disk where the web view would fetch them.
async function diskFont(path: string): Promise<Uint8Array | null> {
  const moduleName = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ moduleName)) as { readFile(p: string): Promise<Uint8Array> };
  return fs.readFile(path).then((b) => new Uint8Array(b), () => null);
}

describe('reduced to plain text', () => {
  it.each([
    ['# 标题\n正文 **加粗** 与 *斜体*、~~删除~~ 和 `代码`', '标题\n正文 加粗 与 斜体、删除 和 代码'],
    ['见 [手册](https://example.org/m "标题") 第 2 节', '见 手册 (https://example.org/m) 第 2 节'],
    ['![流程图](a.png)', '[图片: 流程图]'],
    ['```js\nconst a = **b**;\n```\n> 引用', 'const a = **b**;\n引用'],
    ['snake_case_name 与 2*3*4 不变', 'snake_case_name 与 2*3*4 不变'],
  ])('Markdown %j', (md, plain) => expect(markdownToPlain(md)).toBe(plain));

  it.each([
    ['<p>第一段</p><p>第二&amp;段<br>换行</p>', '第一段\n第二&段\n换行'],
    ['<a href="https://x.cn/?a=1&amp;b=2">链接</a>', '链接 (https://x.cn/?a=1&b=2)'],
    ["<img src='a.png' alt='图 1'><script>alert(1)</script><style>p{}</style>", '[图片: 图 1]'],
    ['<ul><li>甲</li><li>乙</li></ul>&#20013;&#x6587;', '- 甲\n- 乙\n\n中文'],
  ])('HTML %j', (html, plain) => expect(htmlToPlain(html)).toBe(plain));
});

describe('line breaking', () => {
  const measure = (s: string) => [...s].length;
  it.each([
    ['hello world again', 11, ['hello world', 'again']],
    ['一二三四五六七', 3, ['一二三', '四五六', '七']],
    ['abcdefghij', 4, ['abcd', 'efgh', 'ij']],
    ['', 10, ['']],
  ])('%j in %i', (text, width, lines) => expect(wrapLine(text, width, measure)).toEqual(lines));
});

// Drawing and embedding fonts is slow on a loaded machine: these cases get more time.
describe('fs_to_pdf of text files', { timeout: 30_000 }, () => {
  let b: ToolBench;
  const stored = new Map<string, Uint8Array>();
  const imports: Array<{ name: string; bytes: Uint8Array }> = [];
  beforeEach(() => {
    b = toolBench();
    stored.clear();
    imports.length = 0;
    forgetTextFont();
    textFonts.read = () => diskFont('/usr/share/fonts/truetype/wqy/wqy-microhei.ttc');
    b.core
      .on('get_resource_blob_path', (a) => `/blob/${a.resourceId as string}`)
      .on('read_file_bytes', (a) => Array.from(stored.get(String(a.path).slice('/blob/'.length)) ?? []))
      .on('import_resources', (a) => {
        const p = a.params as { workspaceId: string; parentId: string | null; files: Array<{ fileName: string; bytes: number[] }> };
        const base64 = (a.contentsBase64 ?? []) as Array<string | null>;
        return p.files.map((f, i) => {
          imports.push({ name: f.fileName, bytes: typeof base64[i] === 'string' ? base64ToBytes(base64[i]!) : Uint8Array.from(f.bytes) });
          return b.ws.view(b.ws.add(p.workspaceId, p.parentId, f.fileName, 'file', ''));
        });
      });
  });
  afterEach(() => {
    b.uninstall();
    forgetTextFont();
  });

  function put(path: string, text: string | Uint8Array) {
    const n = b.ws.put(b.home, path);
    stored.set(n.id, typeof text === 'string' ? new TextEncoder().encode(text) : text);
  }

  async function textOf(bytes: Uint8Array): Promise<{ pages: number; text: string; size: number[] }> {
    const lib = await import('pdfjs-dist/legacy/build/pdf.mjs');
    const doc = await lib.getDocument({ data: bytes.slice() }).promise;
    let text = '';
    for (let n = 1; n <= doc.numPages; n += 1) {
      const content = await (await doc.getPage(n)).getTextContent();
      text += content.items.map((i) => ('str' in i ? i.str : '')).join('');
    }
    const view = (await doc.getPage(1)).view;
    return { pages: doc.numPages, text, size: [Math.round(view[2]), Math.round(view[3])] };
  }

  it('lays Markdown out with a searchable Chinese text layer on A5 landscape', async () => {
    put('笔记/周报.md', '# 本周进展\n完成 **合同审核**,见 [系统](https://x.cn)。\n' + '长段落文字。'.repeat(200));
    const r = await b.run('fs_to_pdf', { path: '笔记/周报.md', page_size: 'a5', orientation: 'landscape' });
    expect(r.data).toMatchObject({ source_path: '笔记/周报.md', output_path: '笔记/周报.pdf', source_type: 'markdown' });
    const pdf = await textOf(imports[0].bytes);
    expect(pdf.size).toEqual([595, 420]);
    expect(pdf.pages).toBeGreaterThan(1);
    expect(pdf.text).toContain('本周进展');
    expect(pdf.text).toContain('完成 合同审核,见 系统 (https://x.cn)。');
    expect(pdf.text).not.toContain('**');
  });

  it('keeps plain text as it is, on as many pages as it needs', async () => {
    put('data.csv', Array.from({ length: 120 }, (_, k) => `行${k},${k * 2}`).join('\n'));
    const r = await b.run('fs_to_pdf', { path: 'data.csv' });
    expect(r.data).toMatchObject({ output_name: 'data.pdf', source_type: 'text' });
    const pdf = await textOf(imports[0].bytes);
    expect(pdf.size).toEqual([595, 842]);
    expect(pdf.pages).toBe(3);
    expect(pdf.text).toContain('行119,238');
  });

  it('a file that is not UTF-8 is refused and nothing is written', async () => {
    put('bad.txt', new Uint8Array([0xff, 0xfe, 0x41]));
    expect(await b.run('fs_to_pdf', { path: 'bad.txt' })).toEqual({ ok: false, error: '文件不是 UTF-8 文本,无法转为 PDF' });
    expect(imports).toEqual([]);
  });

  it('a text file over 5 MiB is refused before it is read', async () => {
    b.ws.put(b.home, 'big.log', 'A'.repeat(5 * 1048576 + 1));
    expect(await b.run('fs_to_pdf', { path: 'big.log' })).toEqual({ ok: false, error: '文本文件超过 5MB' });
    expect(b.core.commands()).not.toContain('read_file_bytes');
    expect(imports).toEqual([]);
  });

  it('without a Chinese font: Latin text still becomes a PDF, Chinese text is refused', async () => {
    textFonts.read = async () => null;
    put('en.txt', 'Plain English only.');
    put('zh.txt', '中文内容');
    expect((await b.run('fs_to_pdf', { path: 'en.txt' })).ok).toBe(true);
    expect((await textOf(imports[0].bytes)).text).toBe('Plain English only.');
    expect(await b.run('fs_to_pdf', { path: 'zh.txt' })).toEqual({ ok: false, error: NO_FONT_TEXT });
  });

  it('the made PDF renders', async () => {
    put('a.txt', '渲染检查');
    await b.run('fs_to_pdf', { path: 'a.txt' });
    const doc = await openRenderablePdf(imports[0].bytes);
    expect((await doc.render(1, 0.5, 'png')).length).toBeGreaterThan(100);
    await doc.close();
  });
});
