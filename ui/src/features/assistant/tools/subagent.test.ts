import { describe, expect, it } from 'vitest';
import { subAgentRefused } from '../panel/runs';
import { assistantTools } from './catalogue';

describe('sub-agents', () => {
  it('never get a tool that always asks, since they run without approval cards', () => {
    const given = assistantTools.allDefinitions().map((d) => d.function.name).filter((n) => !subAgentRefused(n));
    for (const name of ['fs_delete', 'memory_forget', 'browser_eval', 'browser_upload', 'browser_auth_save', 'browser_auth_login', 'browser_auth_delete', 'plugin_generate']) {
      expect(given).not.toContain(name);
    }
    expect(given).toEqual(expect.arrayContaining(['fs_read', 'fs_list', 'fs_parse']));
  });
});
