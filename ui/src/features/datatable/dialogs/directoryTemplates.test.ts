import { describe, expect, it } from 'vitest';
import { nodeCount, parseStructure, proposedRootName, templateSummary } from './directoryTemplates';

const tree = [
  { type: 'folder', name: '合同', children: [{ type: 'file_template_ref', name: 'a.docx' }, { type: 'folder', name: '归档', children: [] }] },
  { type: 'data_table_template_ref', name: '台账.xlsx' },
  { type: 'folder_data_table_binding', folder_rel_path: '合同' },
];

describe('directory template structures', () => {
  it('count folders with their children and every other node once', () => {
    expect(nodeCount(tree)).toBe(5);
  });

  it.each([
    ['a JSON text', JSON.stringify({ rootName: '合同管理', nodes: tree, metadata: { tags: ['法务', '归档'] } }), { root: '合同管理', count: 5, tags: '法务 / 归档' }],
    ['a structure that does not parse', '{broken', { root: '-', count: 0, tags: '' }],
    ['no root name', { nodes: [] }, { root: '-', count: 0, tags: '' }],
    ['nodes that are no list', { rootName: 'x', nodes: {} }, { root: '-', count: 0, tags: '' }],
  ])('%s', (_, json, summary) => {
    expect(templateSummary({ id: 't', name: '模板', structure: parseStructure(json) })).toEqual(summary);
  });

  it('proposes the root name, else the template name, with -副本', () => {
    expect(proposedRootName({ id: 't', name: '模板', structure: parseStructure({ rootName: '合同', nodes: [] }) })).toBe('合同-副本');
    expect(proposedRootName({ id: 't', name: '模板', structure: null })).toBe('模板-副本');
  });
});
