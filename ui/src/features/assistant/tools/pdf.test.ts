import { PDFDocument } from 'pdf-lib';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { EMPTY_TEXT_LAYER, parseRanges, splitName } from './pdf';
import { base64ToBytes } from './multimodal';
import { toolBench, type MemNode, type ToolBench } from './testkit';

// PDFs of the document parser's fixtures: one LibreOffice wrote, an encrypted and a truncated one.
async function fixture(name: string): Promise<Uint8Array> {
  const moduleName = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ moduleName)) as { readFile(p: string): Promise<Uint8Array> };
  return new Uint8Array(await fs.readFile(`../tests/fixtures/docparse/docs/${name}`));
}

async function pagesOf(bytes: Uint8Array): Promise<number> {
  return (await PDFDocument.load(bytes)).getPageCount();
}

async function madePdf(pages: number): Promise<Uint8Array> {
  const d = await PDFDocument.create();
  for (let i = 0; i < pages; i += 1) d.addPage([200, 200]);
  return d.save();
}

let b: ToolBench;
const stored = new Map<string, Uint8Array>();
const imports: Array<{ parentId: string | null; name: string; bytes: Uint8Array }> = [];

function store(path: string, bytes: Uint8Array): MemNode {
  const n = b.ws.put(b.home, path);
  stored.set(n.id, bytes);
  return n;
}

beforeEach(() => {
  b = toolBench();
  stored.clear();
  imports.length = 0;
  b.core
    .on('get_resource_blob_path', (a) => `/blob/${a.resourceId as string}`)
    .on('read_file_bytes', (a) => Array.from(stored.get(String(a.path).slice('/blob/'.length)) ?? []))
    .on('import_resources', (a) => {
      const p = a.params as { workspaceId: string; parentId: string | null; files: Array<{ fileName: string; bytes: number[] }> };
      const base64 = (a.contentsBase64 ?? []) as Array<string | null>;
      return p.files.map((f, i) => {
        imports.push({ parentId: p.parentId, name: f.fileName, bytes: typeof base64[i] === 'string' ? base64ToBytes(base64[i]!) : Uint8Array.from(f.bytes) });
        return b.ws.view(b.ws.add(p.workspaceId, p.parentId, f.fileName, 'file', ''));
      });
    });
});
afterEach(() => b.uninstall());

describe('page ranges', () => {
  it.each([
    [['1-3', '5'], 4, 'ranges[1] "5" 页码超出范围(总页数 4)'],
    [['3-1'], 4, 'ranges[0] "3-1" 起始页大于结束页'],
    [['0'], 4, 'ranges[0] "0" 页码超出范围(总页数 4)'],
    [['a-b'], 4, 'ranges[0] "a-b" 格式无效,应为 "a-b" 或 "n"'],
  ])('%j of %i pages → %s', (ranges, total, error) => {
    expect(parseRanges(ranges, total)).toEqual({ error });
  });

  it('names parts by their pages', () => {
    expect(splitName('合同', { from: 2, to: 4, text: '' })).toBe('合同_第2-4页.pdf');
    expect(splitName('合同', { from: 5, to: 5, text: '' })).toBe('合同_第5页.pdf');
  });
});

describe('fs_split_pdf', () => {
  it('splits a LibreOffice PDF into its ranges beside the source', async () => {
    const bytes = await fixture('debian-reference-ch08.pdf');
    const total = await pagesOf(bytes);
    expect(total).toBeGreaterThanOrEqual(3);
    const src = store('文档/ref.pdf', bytes);
    const r = await b.run('fs_split_pdf', { path: '文档/ref.pdf', ranges: ['1-2', '3'] });
    expect(r.ok).toBe(true);
    expect(r.data).toMatchObject({ source_path: '文档/ref.pdf', total_pages: total, split_count: 2 });
    expect(imports.map((i) => i.name)).toEqual(['ref_第1-2页.pdf', 'ref_第3页.pdf']);
    expect(imports.every((i) => i.parentId === src.parentId)).toBe(true);
    expect(await Promise.all(imports.map((i) => pagesOf(i.bytes)))).toEqual([2, 1]);
  });

  it('makes one file a page with every_page, into output_dir', async () => {
    store('a.pdf', await madePdf(3));
    const r = await b.run('fs_split_pdf', { path: 'a.pdf', mode: 'every_page', output_dir: '拆分/' });
    expect((r.data as { output_files: Array<{ path: string }> }).output_files.map((f) => f.path)).toEqual(['拆分/a_第1页.pdf', '拆分/a_第2页.pdf', '拆分/a_第3页.pdf']);
  });

  it('imports every part in one call, and one by one when that call fails, each range answering for itself', async () => {
    store('four.pdf', await madePdf(4));
    const calls: string[][] = [];
    const imported = b.core.handlers.get('import_resources')!;
    b.core.on('import_resources', (a) => {
      const names = (a.params as { files: Array<{ fileName: string }> }).files.map((f) => f.fileName);
      calls.push(names);
      if (names.includes('four_第3页.pdf')) throw '磁盘已满';
      return imported(a);
    });
    const whole = await b.run('fs_split_pdf', { path: 'four.pdf', ranges: ['1-2', '4'] });
    expect(calls).toEqual([['four_第1-2页.pdf', 'four_第4页.pdf']]);
    expect(whole.data).toMatchObject({ split_count: 2 });
    calls.length = 0;
    const r = await b.run('fs_split_pdf', { path: 'four.pdf', ranges: ['1-2', '3', '4'] });
    expect(calls).toEqual([['four_第1-2页.pdf', 'four_第3页.pdf', 'four_第4页.pdf'], ['four_第1-2页.pdf'], ['four_第3页.pdf'], ['four_第4页.pdf']]);
    expect(r.ok).toBe(true);
    expect(r.data).toMatchObject({
      split_count: 2,
      output_files: [expect.objectContaining({ name: 'four_第1-2页.pdf' }), expect.objectContaining({ name: 'four_第4页.pdf' })],
      failed_ranges: [{ range: '3', error: '磁盘已满' }],
    });
  });

  it.each([
    ['encrypted.pdf', ['1'], /^PDF 已加密,无法处理$/],
    ['truncated.pdf', ['1'], /^PDF 解析失败: /],
  ])('refuses %s and imports nothing', async (name, ranges, error) => {
    store('x.pdf', await fixture(name));
    const r = await b.run('fs_split_pdf', { path: 'x.pdf', ranges });
    expect(r.ok).toBe(false);
    expect(r.error).toMatch(error);
    expect(imports).toEqual([]);
  });

  it.each([
    [{ path: 'n.txt', ranges: ['1'] }, '只支持 PDF 文件,当前文件扩展名: .txt'],
    [{ path: 'four.pdf', ranges: ['1-3', '5'] }, 'ranges[1] "5" 页码超出范围(总页数 4)'],
    [{ path: 'four.pdf', ranges: [] }, 'ranges 必填且非空数组(如 ["1-3", "5"])'],
    [{ path: 'four.pdf', ranges: Array.from({ length: 21 }, () => '1') }, 'ranges 最多 20 个,收到 21 个'],
    [{ path: 'empty.pdf', ranges: ['1'] }, 'PDF 文件为空'],
  ])('refuses %j before writing anything', async (args, error) => {
    store('n.txt', new Uint8Array([1]));
    store('four.pdf', await madePdf(4));
    store('empty.pdf', new Uint8Array());
    expect(await b.run('fs_split_pdf', args)).toEqual({ ok: false, error });
    expect(imports).toEqual([]);
  });
});

describe('fs_merge_pdf', () => {
  it('joins PDFs and converted images in order', async () => {
    store('a.pdf', await madePdf(2));
    store('b.png', new Uint8Array([137, 80]));
    const fromImage = await madePdf(1);
    b.core.on('convert_image_to_pdf', (a) => {
      expect(a).toEqual({ params: { imagePath: expect.stringMatching(/^\/blob\//), orientation: 'landscape', pageSize: 'a4' } });
      return Array.from(fromImage);
    });
    const r = await b.run('fs_merge_pdf', { paths: ['a.pdf', 'b.png'], output_path: '合并/全部', orientation: 'landscape' });
    expect(r.data).toMatchObject({ source_paths: ['a.pdf', 'b.png'], output_path: '合并/全部.pdf', output_name: '全部.pdf', file_count: 2 });
    expect(await pagesOf(imports[0].bytes)).toBe(3);
  });

  it('aborts whole when any input fails, naming each', async () => {
    store('a.pdf', await madePdf(1));
    store('c.docx', new Uint8Array([1]));
    const r = await b.run('fs_merge_pdf', { paths: ['a.pdf', 'missing.pdf', 'c.docx'] });
    expect(r.ok).toBe(false);
    expect(r.error).toMatch(/^以下文件转换失败,合并中止:\n- missing.pdf: 不存在\n- c.docx: 不支持的文件类型 .docx/);
    expect(imports).toEqual([]);
  });

  it('names an unnamed merge by the time, in the root', async () => {
    store('a.pdf', await madePdf(1));
    store('b.pdf', await madePdf(1));
    const r = await b.run('fs_merge_pdf', { paths: ['a.pdf', 'b.pdf'] });
    expect((r.data as { output_name: string }).output_name).toMatch(/^合并文档_\d+\.pdf$/);
    expect(imports[0].parentId).toBeNull();
  });
});

describe('fs_pdf_to_text and fs_pdf_to_markdown', () => {
  const parsed = {
    sections: [
      { level: 0, title: '第 1 页', text: '第一页的正文内容' },
      { level: 0, title: '第 3 页', text: '第三页的正文内容与附录' },
    ],
    metadata: { page_count: '3' },
  };

  it.each([
    ['fs_pdf_to_text', {}, 'r.txt', '===== 第 1 页 =====\n第一页的正文内容\n\n===== 第 3 页 =====\n第三页的正文内容与附录', 2],
    ['fs_pdf_to_markdown', {}, 'r.md', '## 第 1 页\n\n第一页的正文内容\n\n## 第 3 页\n\n第三页的正文内容与附录', 2],
    ['fs_pdf_to_text', { page_range: '2-3', output_path: '摘录/r3' }, 'r3.txt', '===== 第 3 页 =====\n第三页的正文内容与附录', 1],
  ])('%s %j', async (tool, args, name, text, pages) => {
    store('d/r.pdf', new Uint8Array([1]));
    b.core.on('doc_parse_resource', () => parsed);
    const r = await b.run(tool, { path: 'd/r.pdf', ...args });
    expect(r.data).toMatchObject({ total_pages: 3, extracted_pages: pages, output_name: name, char_count: [...text].length });
    expect(new TextDecoder().decode(imports[0].bytes)).toBe(text);
  });

  it.each([
    [{ sections: [], metadata: { page_count: '2', is_likely_scanned_or_empty: 'true' } }, {}, EMPTY_TEXT_LAYER],
    [parsed, { page_range: '4' }, 'page_range "4" 页码超出范围(总页数 3)'],
  ])('refuses %j %j', async (doc, args, error) => {
    store('r.pdf', new Uint8Array([1]));
    b.core.on('doc_parse_resource', () => doc);
    expect(await b.run('fs_pdf_to_text', { path: 'r.pdf', ...args })).toEqual({ ok: false, error });
    expect(imports).toEqual([]);
  });
});

describe('fs_to_pdf', () => {
  it('copies a PDF and converts an image beside the source', async () => {
    const pdf = await madePdf(2);
    store('a/报告.pdf', pdf);
    store('a/图.png', new Uint8Array([137]));
    b.core.on('convert_image_to_pdf', () => Array.from(pdf));
    expect((await b.run('fs_to_pdf', { path: 'a/报告.pdf', output_path: '导出/副本' })).data).toMatchObject({ output_path: '导出/副本.pdf', source_type: 'pdf' });
    expect((await b.run('fs_to_pdf', { path: 'a/图.png' })).data).toMatchObject({ output_path: 'a/图.pdf', source_type: 'image' });
  });

  it('takes an Office file through the office tool\'s PDF view, then its PDF preview, and names both failures', async () => {
    const doc = store('c.docx', new Uint8Array([1]));
    const view = await madePdf(2);
    const preview = await madePdf(1);
    const written = new Map<string, Uint8Array>();
    b.core
      .on('resolve_blob_path', (a) => `/blob/${a.resourceId as string}`)
      .on('plugin:path|resolve_directory', () => '/tmp/')
      .on('ploverkit_run', (a) => {
        const args = a.args as string[];
        written.set(args[args.indexOf('--out') + 1], view);
        return { success: true, exitCode: 0, stdout: '{}' };
      })
      .on('get_resource_preview', () => ({ previewPath: '/p/_preview_cache/c.pdf', mimeType: 'application/pdf' }))
      .on('read_file_bytes', (a) => Array.from(written.get(String(a.path)) ?? (String(a.path).startsWith('/p/') ? preview : [])));
    await b.run('fs_to_pdf', { path: 'c.docx' });
    expect(await pagesOf(imports[0].bytes)).toBe(2);
    const run = b.core.calls.find((c) => c.command === 'ploverkit_run')!;
    expect(run.args).toMatchObject({ subcommand: 'view', args: [`/blob/${doc.id}`, 'pdf', '--out', expect.stringMatching(/^\/tmp\/ploverkit-view-\d+-\d+\.pdf$/), '--json'] });

    b.core.on('ploverkit_run', () => ({ success: false, exitCode: 3, stdout: '', stderr: 'render failed' }));
    expect((await b.run('fs_to_pdf', { path: 'c.docx' })).data).toMatchObject({ source_type: 'office', output_name: 'c.pdf' });
    expect(await pagesOf(imports[1].bytes)).toBe(1);
    b.core.on('get_resource_preview', () => {
      throw 'soffice failed';
    });
    expect((await b.run('fs_to_pdf', { path: 'c.docx' })).error).toBe('Office 转 PDF 失败: render failed；预览转换兜底也失败: soffice failed');
  });

  it('refuses other kinds with the supported list', async () => {
    store('x.exe', new Uint8Array([1]));
    expect((await b.run('fs_to_pdf', { path: 'x.exe' })).error).toMatch(/^不支持的文件类型 .exe;支持: PDF、图片/);
    expect(imports).toEqual([]);
  });
});

// Drawing pages is slow on a loaded machine: these cases get more time.
describe('fs_pdf_to_images', { timeout: 30_000 }, () => {
  // The image's pixel size from its header: PNG's IHDR, or JPEG's first SOF marker.
  function pixelSize(bytes: Uint8Array): [number, number] {
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes[0] === 0x89 && bytes[1] === 0x50) return [v.getUint32(16), v.getUint32(20)];
    for (let at = 2; at < bytes.length; ) {
      const marker = bytes[at + 1];
      if (marker >= 0xc0 && marker <= 0xc3) return [v.getUint16(at + 7), v.getUint16(at + 5)];
      at += 2 + v.getUint16(at + 2);
    }
    throw new Error('no size');
  }

  it('draws the chosen pages of a LibreOffice PDF at the dpi into the output folder', async () => {
    store('资料/手册.pdf', await fixture('debian-reference-ch08.pdf'));
    const r = await b.run('fs_pdf_to_images', { path: '资料/手册.pdf', format: 'jpeg', dpi: 72, page_range: '2-3', output_dir: '图片/页' });
    const folder = b.ws.at(b.home, '图片/页')!;
    expect(r).toEqual({
      ok: true,
      data: {
        source_path: '资料/手册.pdf',
        total_pages: 7,
        rendered_count: 2,
        format: 'jpeg',
        dpi: 72,
        output_files: [
          { name: '手册_第2页.jpeg', path: '图片/页/手册_第2页.jpeg', size: imports[0].bytes.length, node_id: b.ws.at(b.home, '图片/页/手册_第2页.jpeg')!.id },
          { name: '手册_第3页.jpeg', path: '图片/页/手册_第3页.jpeg', size: imports[1].bytes.length, node_id: b.ws.at(b.home, '图片/页/手册_第3页.jpeg')!.id },
        ],
      },
    });
    expect(imports.map((i) => i.parentId)).toEqual([folder.id, folder.id]);
    // An A4 page at 72 dpi is 595 × 842 points, one pixel each.
    expect(pixelSize(imports[0].bytes)).toEqual([596, 842]);
  });

  it('defaults to PNG at 150 dpi beside the source', async () => {
    const src = store('a/one.pdf', await madePdf(1));
    const r = await b.run('fs_pdf_to_images', { path: 'a/one.pdf' });
    expect(r.data).toMatchObject({ format: 'png', dpi: 150, rendered_count: 1, output_files: [{ name: 'one_第1页.png', path: 'a/one_第1页.png' }] });
    expect(imports[0].parentId).toBe(src.parentId);
    // 200 points at 150 dpi.
    expect(pixelSize(imports[0].bytes)).toEqual([417, 417]);
  });

  it.each([
    [{ format: 'webp' }, 'format 非法:"webp"。可选值:png / jpeg'],
    [{ dpi: 96 }, 'dpi 非法:96。可选值:72 / 150 / 300'],
    [{ page_range: '3-9' }, 'page_range "3-9" 页码超出范围(总页数 4)'],
    [{ page_range: '3-1' }, 'page_range "3-1" 起始页大于结束页'],
  ])('%j is refused and nothing is written', async (args, error) => {
    store('four.pdf', await madePdf(4));
    expect(await b.run('fs_pdf_to_images', { path: 'four.pdf', ...args })).toEqual({ ok: false, error });
    expect(imports).toEqual([]);
  });

  it.each([
    ['encrypted.pdf', 'PDF 已加密,无法处理'],
    ['truncated.pdf', /^PDF 解析失败: /],
  ])('%s fails with its reason', async (name, error) => {
    store(name, await fixture(name));
    const r = await b.run('fs_pdf_to_images', { path: name });
    expect(r.ok).toBe(false);
    expect(r.error).toMatch(error);
    expect(imports).toEqual([]);
  });

  it('refuses an empty file and a file that is no PDF', async () => {
    store('empty.pdf', new Uint8Array());
    store('x.docx', new Uint8Array([1]));
    expect(await b.run('fs_pdf_to_images', { path: 'empty.pdf' })).toEqual({ ok: false, error: 'PDF 文件为空' });
    expect(await b.run('fs_pdf_to_images', { path: 'x.docx' })).toEqual({ ok: false, error: '只支持 PDF 文件,当前文件扩展名: .docx' });
  });
});
