// Fill-position recognition end to end: the office tool makes a workbook and a Word form, the
// core stores them, and a fake model's fs_office_recognize call recognises them through the core.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { call, closeBrowser, openInterface, setUpCustomModel, Testhost, waitUntil, sendChat, officeTool } from './support/harness.mjs';

after(closeBrowser);

const tool = officeTool();
const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const cell = (t, pr = '') => `<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/>${pr}</w:tcPr><w:p><w:r><w:t>${t}</w:t></w:r></w:p></w:tc>`;

// A contract: a title, "甲方：" with an underlined blank, a two-row table (the amount cell
// yellow), a date content control and a required contact control of at most 12 characters.
function makeContract(file) {
  tool('create', file);
  const xml = (xpath, action, x) => tool('raw-set', file, 'word/document.xml', '--xpath', xpath, '--action', action, '--xml', x);
  xml('//w:body', 'prepend', `<w:p ${W}><w:r><w:t>施工合同</w:t></w:r></w:p>`);
  xml('//w:body/w:p[1]', 'insertafter', `<w:p ${W}><w:r><w:t xml:space="preserve">甲方：</w:t></w:r><w:r><w:rPr><w:u w:val="single"/></w:rPr><w:t>________</w:t></w:r></w:p>`);
  xml('//w:body/w:p[2]', 'insertafter', `<w:tbl ${W}><w:tr>${cell('工程名称')}${cell('')}</w:tr><w:tr>${cell('合同金额')}${cell('', '<w:shd w:val="clear" w:fill="FFFF00"/>')}</w:tr></w:tbl>`);
  xml('//w:body/w:tbl[1]', 'insertafter', `<w:sdt ${W}><w:sdtPr><w:alias w:val="签订日期"/><w:tag w:val="sign_date"/><w:date/></w:sdtPr><w:sdtContent><w:p><w:r><w:t></w:t></w:r></w:p></w:sdtContent></w:sdt>`);
  xml('//w:body/w:sdt[1]', 'insertafter', `<w:sdt ${W}><w:sdtPr><w:alias w:val="联系人"/><w:tag w:val="contact;required;maxlength=12"/><w:text/></w:sdtPr><w:sdtContent><w:p><w:r><w:t></w:t></w:r></w:p></w:sdtContent></w:sdt>`);
}

function makeRecord(file) {
  tool('create', file);
  for (const [addr, value] of [['A1', '工程名称'], ['B1', ''], ['A2', '第 3 页'], ['A3', '检验结论'], ['B3', '---'], ['B4', '--']]) {
    tool('set', file, `/Sheet1/${addr}`, '--prop', `value=${value}`);
  }
}

describe('recognising fill positions through the assistant', () => {
  let host;
  let model;
  let page;
  let workspaceId;
  let scratch;
  const ids = {};

  async function recognise(id, filePath) {
    const answer = `识别完成 ${id}`;
    model.replies.push(toolCall(id, 'fs_office_recognize', { file_path: filePath }), text(answer));
    await sendChat(page, '请识别待填位置');
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(answer)), `the answer after ${id}`, 60_000);
    return model.toolResult(id);
  }

  before(async () => {
    scratch = mkdtempSync(path.join(os.tmpdir(), 'tm-e2e-fill-'));
    makeContract(path.join(scratch, '合同.docx'));
    makeRecord(path.join(scratch, '记录.xlsx'));
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-fill-key');
    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
    writeFileSync(path.join(scratch, '说明.txt'), '不是模板');
    const files = ['合同.docx', '记录.xlsx', '说明.txt'].map((fileName) => {
      const bytes = readFileSync(path.join(scratch, fileName));
      return { fileName, mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] };
    });
    for (const n of await call(host, 'import_resources', { params: { workspaceId, parentId: null, files } })) ids[n.name] = n.id;
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('a workbook: labels beside blanks, page marks left out, three hyphens kept and two dropped', async () => {
    const r = await recognise('r1', '记录.xlsx');
    assert.equal(r.ok, true, r.error);
    assert.equal(r.data.file_path, '记录.xlsx');
    assert.deepEqual(
      r.data.positions.map((p) => [p.key, p.addr, p.row, p.col, p.confidence, p.confidence_level, p.field_type, p.required, p.source, p.table_type]),
      [
        // 检验结论 over a placeholder scores 1.3 and sorts first; both are capped at 1
        ['检验结论', 'B3', 3, 2, 1, 'high', 'text', false, 'keyword', 'form'],
        ['工程名称', 'B1', 1, 2, 1, 'high', 'text', true, 'keyword', 'form'],
      ],
    );
    assert.deepEqual(r.data.summary, { high_confidence: 2, medium_confidence: 0, low_confidence: 0, required_fields: 1, field_types: { text: 2, number: 0, date: 0, choice: 0, signature: 0 } });
  });

  test('a Word form: underlined blank, table cells by their labels, and the content control', async () => {
    const r = await recognise('r2', '合同.docx');
    assert.equal(r.ok, true, r.error);
    const byKey = Object.fromEntries(r.data.positions.map((p) => [p.key, p]));
    assert.deepEqual(Object.keys(byKey).sort(), ['位置_0', '位置_1', '位置_4', '位置_5', '合同金额', '工程名称'].sort());
    assert.deepEqual([byKey['工程名称'].row, byKey['工程名称'].col, byKey['工程名称'].confidence], [0, 1, 1]);
    assert.deepEqual([byKey['合同金额'].field_type, byKey['合同金额'].expected_format, byKey['合同金额'].required], ['number', 'number:2', true]);
    assert.deepEqual([byKey['位置_4'].source, byKey['位置_4'].field_type, byKey['位置_4'].expected_format, byKey['位置_4'].confidence], ['sdt', 'date', 'YYYY-MM-DD', 1]);
    // The office tool reads the contact control's required flag and length limit from its tag.
    const contact = r.data.positions.filter((p) => p.source === 'sdt' && p.field_type === 'text');
    assert.deepEqual(contact.map((p) => [p.expected_format, p.required]), [['text:12', true]]);
    assert.deepEqual([byKey['位置_0'].confidence, byKey['位置_1'].confidence], [0.65, 0.65]);
  });

  test('a file of another kind, a missing file and a path of the computer are answered as failures', async () => {
    const missing = await recognise('r3', '没有.docx');
    assert.deepEqual(missing, { ok: false, error: '识别失败: 文件路径 "没有.docx" 不存在' });
    const other = await recognise('r4', '说明.txt');
    assert.deepEqual(other, { ok: false, error: '识别失败: 不支持的文档类型: .txt（仅支持 .xlsx / .docx）' });
    const outside = await recognise('r5', 'C:\\docs\\合同.docx');
    assert.match(outside.error, /^识别失败: 只接受工作空间路径或资源 ID/);
  });
});
