// Extracting a stored template's fields from workbooks end to end: the fake model calls the tool
// and answers the supplement, the real core runs the office tool on the stored files and keeps
// each file's extracted values.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FakeModel, text, toolCall } from './support/fake-model.mjs';
import { call, closeBrowser, openInterface, setUpCustomModel, Testhost, waitUntil, sendChat, officeTool } from './support/harness.mjs';

after(closeBrowser);

const tool = officeTool();

describe('template extraction by the assistant', () => {
  let host;
  let model;
  let page;
  let workspaceId;
  let scratch;
  const ids = {};

  before(async () => {
    scratch = mkdtempSync(path.join(os.tmpdir(), 'tm-e2e-form-'));
    // Two inspection records: the project name filled in, the contractor a blank line, the date
    // "/". The pairs lie more than two rows apart, so no label is another pair's corner.
    const books = { '验收-1.xlsx': '星河大厦', '验收-2.xlsx': '远望广场' };
    for (const [name, project] of Object.entries(books)) {
      const file = path.join(scratch, name);
      tool('create', file);
      for (const [cell, value] of [['A1', '工程名称'], ['B1', project], ['A5', '施工单位'], ['B5', '______'], ['A9', '签订日期'], ['B9', '/']])
        tool('set', file, `/Sheet1/${cell}`, '--prop', `value=${value}`);
    }

    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-form-key');
    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
    const nodes = await call(host, 'import_resources', {
      params: {
        workspaceId,
        parentId: null,
        files: Object.keys(books).map((fileName) => {
          const bytes = readFileSync(path.join(scratch, fileName));
          return { fileName, mimeType: null, size: bytes.length, relativePath: null, bytes: [...bytes] };
        }),
      },
    });
    for (const n of nodes) ids[n.name] = n.id;
    const template = await call(host, 'etl_upsert_template', {
      params: {
        workspaceId,
        name: '隐蔽工程验收记录',
        schemaJson: JSON.stringify({ 工程名称: { type: 'text' }, 施工单位: { type: 'text' }, 签订日期: { type: 'date', format: 'YYYY-MM-DD' } }),
      },
    });
    ids.template = template.id;
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('a batch finds the template by part of its name, supplements what was not placed, and stores each file', async () => {
    await page.evaluate(() => localStorage.setItem('token_budget_config', JSON.stringify({ batchExtractCloudApi: true })));
    const args = { file_paths: ['验收-1.xlsx', '不存在.xlsx', '验收-2.xlsx'], template_name: '验收记录', enable_llm_supplement: true, allow_cloud_api: true };
    model.replies.push(
      toolCall('e1', 'fs_office_extract', args),
      text('```json\n{"工程名称": "星河大厦", "confidence": 0.9}\n```'),
      text('{"工程名称": "远望广场", "confidence": 0.75}'),
      text('抽取完成'),
    );
    await sendChat(page, '请按模板抽取这些验收记录');
    await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes('抽取完成')), 'the closing answer', 90_000);

    const requests = model.chatRequests();
    const supplements = requests.filter((r) => r.body.messages[0]?.content?.startsWith?.('你是一个文档字段抽取助手'));
    assert.equal(supplements.length, 2);
    const asked = supplements[0].body.messages[1].content;
    assert.ok(asked.includes('- 工程名称（类型: text）'), asked);
    assert.ok(!asked.includes('- 签订日期'), asked);
    // The document's text comes from the office tool's text view of the stored file.
    assert.ok(asked.includes('星河大厦'), asked);

    const result = model.toolResult('e1');
    assert.equal(result.ok, true, result.error);
    assert.equal(result.data.template_name, '隐蔽工程验收记录');
    assert.equal(result.data.template_id, ids.template);
    assert.deepEqual(result.data.results.map((r) => r.file_path), ['验收-1.xlsx', '验收-2.xlsx']);
    const [first] = result.data.results;
    assert.deepEqual(first.fields.工程名称, { value: '星河大厦', confidence: 0.9, level: 'high', source: 'llm' });
    assert.deepEqual(first.fields.施工单位, { value: '______', confidence: 1, level: 'high', source: 'algorithmic' });
    assert.deepEqual(first.fields.签订日期, { value: '/', confidence: 0.9, level: 'high', source: 'algorithmic' });
    assert.deepEqual(result.data.summary, {
      total_files: 3,
      succeeded: 2,
      failed: 1,
      estimated_tokens: 3 * (1 * 50 + 200),
      total_algorithmic_hits: 4,
      total_llm_hits: 2,
      total_missing: 0,
      avg_confidence: Math.round((((0.9 + 1 + 0.9) / 3 + (0.75 + 1 + 0.9) / 3) / 2) * 1000) / 1000,
    });

    for (const [name, project, confidence] of [['验收-1.xlsx', '星河大厦', 0.9], ['验收-2.xlsx', '远望广场', 0.75]]) {
      const stored = await call(host, 'etl_list_extractions_by_resource', { resourceId: ids[name] });
      assert.equal(stored.length, 1, name);
      assert.equal(stored[0].templateId, ids.template);
      assert.equal(stored[0].source, 'extracted');
      assert.equal(stored[0].modelId, 'fake-chat');
      assert.deepEqual(JSON.parse(stored[0].fieldsJson), { 工程名称: project, 施工单位: '______', 签订日期: '/' });
      // The blank line scores above 1 and is capped; the "/" scores 0.9.
      assert.ok(Math.abs(stored[0].confidence - (confidence + 1 + 0.9) / 3) < 1e-9, `${name}: ${stored[0].confidence}`);
    }

    const usage = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('token_budget_daily_')).flatMap((k) => JSON.parse(localStorage.getItem(k))));
    assert.deepEqual(usage.map((u) => [u.scenario, u.tokens, u.modelId, u.tier]), [['llm-supplement', 250, 'fake-chat', 'tier2'], ['llm-supplement', 250, 'fake-chat', 'tier2']]);
  });
});
