import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ALLOWED_DOWNLOAD_EXTENSIONS, base64ByteLength, nameFromDisposition, nameFromUrl } from './download';
import { toolBench, type ToolBench } from './testkit';

let b: ToolBench;
beforeEach(() => {
  b = toolBench();
});
afterEach(() => b.uninstall());

// The core's reply; the body comes as Base64 when the call asks for it, as the core answers.
function serve(reply: { content_type?: string; content_disposition?: string | null; content_length?: number | null; body_base64?: string }) {
  b.core.on('fs_download_from_url', (a) => {
    expect(a.bodyEncoding).toBe('base64');
    return { content_type: 'application/octet-stream', content_disposition: null, content_length: null, body: [], body_base64: 'QUI=', ...reply };
  });
}

// The Base64 text of n bytes (all zero), for the limit cases.
function sizedBody(n: number): string {
  const padding = (3 - (n % 3)) % 3;
  return 'A'.repeat(Math.ceil(n / 3) * 4 - padding) + '='.repeat(padding);
}

const imported = () => b.core.calls.filter((c) => c.command === 'import_resources');

describe('Base64 sizes', () => {
  it.each([
    [0, ''],
    [1, 'QQ=='],
    [2, 'QUI='],
    [3, 'QUJD'],
    [4, 'QUJDRA=='],
  ])('%i bytes', (n, text) => {
    expect(base64ByteLength(text)).toBe(n);
    expect(base64ByteLength(sizedBody(n))).toBe(n);
  });
});

describe('file names', () => {
  it.each([
    ["attachment; filename*=UTF-8''%E5%90%88%E5%90%8C.pdf", '合同.pdf'],
    ['attachment; filename*="%E6%8A%A5%E5%91%8A.docx"', '报告.docx'],
    ["attachment; filename*=UTF-8''%E5%90%88%ZZ.pdf; filename=\"fallback.pdf\"", 'fallback.pdf'],
    ['attachment; filename="a b.xlsx"', 'a b.xlsx'],
    ['ATTACHMENT; FILENAME=plain.txt; size=3', 'plain.txt'],
    ['inline', undefined],
    [null, undefined],
  ])('disposition %j gives %j', (header, name) => {
    expect(nameFromDisposition(header)).toBe(name);
  });

  it.each([
    ['https://e.cn/files/%E6%89%8B%E5%86%8C.pdf?x=1#top', '手册.pdf'],
    ['https://e.cn/dir/', 'downloaded_file'],
    ['https://e.cn', 'e.cn'],
    ['https://e.cn/bad%E0%A4%A', 'bad%E0%A4%A'],
  ])('url %j gives %j', (url, name) => {
    expect(nameFromUrl(url)).toBe(name);
  });
});

describe('fs_download', () => {
  it('stores a Chinese filename* at the current folder and announces it', async () => {
    const here = b.ws.put(b.home, '下载/');
    serve({ content_type: 'application/pdf', content_disposition: "attachment; filename*=UTF-8''%E5%90%88%E5%90%8C.pdf" });
    const r = await b.run('fs_download', { url: 'https://e.cn/get?id=7' }, { currentFolderId: here.id });
    expect(r).toMatchObject({ ok: true, data: { path: '合同.pdf', name: '合同.pdf', size: 2, mime: 'application/pdf' } });
    expect(b.ws.at(b.home, '下载/合同.pdf')?.id).toBe((r.data as { nodeId: string }).nodeId);
    expect(imported()[0].args).toEqual({
      params: { workspaceId: b.home, parentId: here.id, files: [{ fileName: '合同.pdf', mimeType: 'application/pdf', size: 2, relativePath: '合同.pdf', bytes: [] }] },
      contentsBase64: ['QUI='],
    });
    expect(b.ws.at(b.home, '下载/合同.pdf')?.text).toBe('AB');
  });

  it('makes the save path folders, and a one-segment save path goes to the root', async () => {
    const here = b.ws.put(b.home, 'cur/');
    serve({ content_type: 'text/plain' });
    expect((await b.run('fs_download', { url: 'https://e.cn/x', save_path: '资料/2024/说明.txt' }, { currentFolderId: here.id })).data).toMatchObject({ path: '资料/2024/说明.txt', name: '说明.txt' });
    expect(b.ws.at(b.home, '资料/2024/说明.txt')).toBeDefined();
    await b.run('fs_download', { url: 'https://e.cn/x', save_path: 'root.txt' }, { currentFolderId: here.id });
    expect(b.ws.at(b.home, 'root.txt')).toBeDefined();
  });

  it('keeps only the last part of a name the server gives', async () => {
    serve({ content_disposition: 'attachment; filename="../../etc/evil.txt"' });
    expect((await b.run('fs_download', { url: 'https://e.cn/x' })).data).toMatchObject({ name: 'evil.txt' });
  });

  it.each([
    ['a.exe served as a program', 'a.exe', 'application/x-msdownload', false],
    ['a.exe served as octet-stream (never a program)', 'a.exe', 'application/octet-stream', false],
    ['a shell script as text', 'run.sh', 'text/plain', false],
    ['an unknown extension as octet-stream', 'data.dat', 'application/octet-stream', true],
    ['an unknown extension as an unknown type', 'data.dat', 'application/x-thing', false],
    ['an allowed extension whatever the type', 'r.PDF', 'application/x-thing', true],
    ['an allowed type with parameters', 'page', 'Text/HTML; charset=utf-8', true],
  ])('%s', async (_, name, contentType, accepted) => {
    serve({ content_type: contentType, content_disposition: `attachment; filename="${name}"` });
    const r = await b.run('fs_download', { url: 'https://e.cn/x' });
    expect(r.ok).toBe(accepted);
    if (!accepted) {
      expect(r.error).toBe(`文件类型不允许: ${name} (${contentType}), 允许: ${ALLOWED_DOWNLOAD_EXTENSIONS.join(', ')}`);
      expect(imported()).toEqual([]);
    }
  });

  it.each([
    ['exactly 100 MiB', { body_base64: sizedBody(104857600) }, undefined],
    ['one byte more', { body_base64: sizedBody(104857601) }, '文件过大(100MB),超过上限 100MB'],
    ['an announced length over the limit', { content_length: 150 * 1048576 }, '文件过大(150MB),超过上限 100MB'],
    ['an empty body', { body_base64: '' }, '下载的文件为空(0 字节)'],
  ])('%s', async (_, reply, error) => {
    serve({ content_disposition: 'attachment; filename="f.zip"', ...reply });
    if (!error) b.core.on('import_resources', (a) => [{ id: 'n1', name: (a.params as { files: Array<{ fileName: string }> }).files[0].fileName }]);
    const r = await b.run('fs_download', { url: 'https://e.cn/f.zip' });
    if (error) {
      expect(r).toEqual({ ok: false, error });
      expect(imported()).toEqual([]);
    } else expect(r).toMatchObject({ ok: true, data: { size: 104857600 } });
  });

  it.each([
    [{ url: '' }, 'url 必填且非空'],
    [{ url: 42 }, 'url 必填且非空'],
    [{ url: 'not a url' }, 'url 格式无效: "not a url"'],
    [{ url: 'ftp://e.cn/a.pdf' }, 'url 仅支持 http/https,实际: ftp:'],
    [{ url: 'https://e.cn/a.pdf', save_path: 'a/../b.pdf' }, 'path 不能含 .. 或 . 段:a/../b.pdf'],
    [{ url: 'https://e.cn/a.pdf', save_path: '/etc\\x.pdf' }, '只接受工作空间路径或资源 ID，不接受绝对路径: /etc\\x.pdf'],
  ])('refuses %j before fetching', async (args, error) => {
    expect(await b.run('fs_download', args)).toEqual({ ok: false, error });
    expect(b.core.commands()).not.toContain('fs_download_from_url');
  });

  it.each([
    ['下载超时(30s)', '下载超时(30s)'],
    ['request timeout', '下载超时(>60s),文件可能过大或网络不稳定'],
    ['Failed to fetch', '网络请求失败: Failed to fetch'],
    ['不允许访问本机或内网地址: 10.0.0.1', '不允许访问本机或内网地址: 10.0.0.1'],
  ])('words the core failure %j', async (thrown, error) => {
    b.core.on('fs_download_from_url', () => {
      throw thrown;
    });
    expect(await b.run('fs_download', { url: 'https://e.cn/a.pdf' })).toEqual({ ok: false, error });
  });
});
