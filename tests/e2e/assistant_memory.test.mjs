// The assistant's memory end to end: the fake model calls the memory tools against the real core's
// operation log and metadata, and the tool statistics the runs leave behind come back in the next
// run's system prompt and in the chat's quick-action row.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FakeModel, runScripted } from './support/fake-model.mjs';
import { call, closeBrowser, openInterface, setUpCustomModel, Testhost, waitUntil } from './support/harness.mjs';

after(closeBrowser);

describe('the memory tools and tool statistics', () => {
  let host;
  let model;
  let page;
  let workspaceId;

  const run = (message, calls, answer) => runScripted(page, model, message, calls, answer);
  const quickActions = () => page.getByTestId('quick-action').allInnerTexts();
  const systemPrompt = (request) => request.body.messages.find((m) => m.role === 'system')?.content ?? '';

  before(async () => {
    host = await Testhost.start();
    model = await new FakeModel().start();
    ({ page } = await openInterface(host));
    await page.getByTestId('workbench').waitFor();
    await setUpCustomModel(page, model.baseUrl, 'sk-e2e-memory-key');
    workspaceId = (await call(host, 'list_workspaces', {}))[0].id;
  });

  after(async () => {
    await host?.stop();
    await model?.stop();
  });

  test('a run of lookups is recalled by memory_recall and its statistics steer the next run and the quick actions', async () => {
    await page.getByTestId('quick-action').first().waitFor();
    assert.ok(!(await quickActions()).some((t) => t.includes('找相关')), 'no statistics yet: the default actions');

    await run(
      '帮我查一下合同',
      [
        ['s1', 'fs_find_similar', { doc_type: '合同' }],
        ['s2', 'fs_find_similar', { doc_type: '发票' }],
        ['f1', 'fs_filter', { template: 'by_recent', recent_days: 7 }],
      ],
      '查完了',
    );
    assert.equal(model.toolResult('s2').ok, true);
    assert.equal(model.toolResult('f1').ok, true);
    // The calls are recorded without waiting; the core's statistics hold all three once they land.
    await waitUntil(
      async () => (await call(host, 'tool_usage_recommend', { scene: null, resourceKind: null, fileFormat: null, minSamples: 1, limit: 10 })).length === 2,
      'the recorded calls',
    );
    // The quick-action row asks the statistics afresh and offers the similar-files action.
    await waitUntil(async () => (await quickActions()).some((t) => t.includes('🔗 找相关')), 'the action of the most used tool');

    const before = model.chatRequests().length;
    await run('帮我回忆一下刚才查了什么', [['r1', 'memory_recall', { workspace_id: workspaceId, operation_kind: 'find_similar', limit: 500 }]], '回忆好了');
    const recall = model.toolResult('r1');
    assert.equal(recall.ok, true);
    assert.equal(recall.data.operationKind, 'find_similar');
    assert.equal(recall.data.count, 2);
    assert.deepEqual(
      recall.data.operations.map((o) => o.operationKind),
      ['find_similar', 'find_similar'],
    );
    assert.match(recall.data.operations[0].payloadSummary, /发票/, 'newest first');

    // The run's first request carries the tool-memory section with the two lookups' record.
    const prompt = systemPrompt(model.chatRequests()[before]);
    assert.match(prompt, /## 工具记忆\(历史经验\)/);
    assert.match(prompt, /推荐: .*fs_find_similar\(100%, 2\/2, \d+ms\)/);
    assert.match(prompt, /成功序列: fs_find_similar→fs_find_similar→fs_filter/);
    const offered = model.chatRequests()[before].body.tools.map((t) => t.function.name);
    assert.ok(offered.includes('fs_find_similar') && offered.includes('fs_filter'), 'the recommended tools are offered');
  });

  test('memory_forget refuses a call without a scope; memory_export writes the metadata file', async () => {
    await call(host, 'import_resources', {
      params: { workspaceId, parentId: null, files: [{ fileName: '合同.txt', mimeType: null, size: 6, relativePath: null, bytes: [...Buffer.from('合同')] }] },
    });
    const file = (await call(host, 'list_resource_children', { workspaceId, parentId: null, cursor: null, limit: 50, searchQuery: null })).items.find((n) => n.name === '合同.txt');
    await run(
      '清理并导出元数据',
      [
        ['g1', 'memory_forget', { workspace_id: workspaceId }],
        ['g2', 'memory_forget', { workspace_id: workspaceId, resource_id: file.id, metadata_kind: 'colour' }],
        ['g3', 'memory_forget', { workspace_id: workspaceId, resource_id: file.id }],
        ['e1', 'memory_export', { workspace_id: workspaceId, output_filename: 'meta.json' }],
      ],
      '处理完毕',
    );
    assert.deepEqual(model.toolResult('g1'), { ok: false, error: 'memory_forget: 至少传 resource_id(单资源 / 单条)或 confirm_full_workspace=true(整 workspace)之一' });
    assert.equal(model.toolResult('g2').error, 'metadata_kind 非法:"colour"。可选:full / subjects / key_phrases / ocr / entities / entities.party / entities.amount / entities.date');
    assert.deepEqual(model.toolResult('g3'), { ok: true, data: { workspaceId, deleted: 0, scope: 'single_resource' } });
    const exported = model.toolResult('e1');
    assert.equal(exported.ok, true, exported.error);
    assert.equal(exported.data.outputPath, 'memory_exports/meta.json');
    // The model never sees a path of the computer: the file's own name stands for it.
    assert.equal(exported.data.absolutePath, 'meta.json');
    const written = path.join(host.dataRoot, 'profiles', 'user-local', 'memory_exports', 'meta.json');
    assert.ok(existsSync(written), written);
    const doc = readFileSync(written);
    assert.equal(exported.data.bytes, doc.length);
    assert.equal(JSON.parse(doc).workspaceId, workspaceId);
    assert.equal(exported.data.note, '导出文件已落到工作空间目录,可在 ResourceTree 找到。**不包含**资源文件本体,只含 metadata。');
  });
});
