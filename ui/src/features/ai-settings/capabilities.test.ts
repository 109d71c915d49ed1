// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CONFIRM_CHECKBOX_EVENT, noticeHostsMounted, type CheckboxAnswer, type ConfirmCheckboxDetail } from '../../lib/notices';
import { PLATFORM_BASE_KEY } from '../../lib/server';

const authenticated = vi.fn(async (..._args: unknown[]): Promise<unknown> => undefined);
vi.mock('../auth/session', () => ({ authenticated: (...args: unknown[]) => authenticated(...args) }));

const caps = await import('./capabilities');

const catalogue = [
  { code: '基础:对话', isCore: true, displayName: '对话', sortOrder: 1 },
  { code: '识别:图片', scenarioId: 'vision', displayName: '视觉理解', sortOrder: 2 },
  { code: '识别:OCR', scenarioId: 'ocr', displayName: 'OCR', sortOrder: 1, defaultEnabled: false },
  { code: '生成:图片', scenarioId: 'image', name: '图片生成', defaultEnabled: false },
  { code: '音乐:生成', scenarioId: 'music', displayName: '音乐', sortOrder: 9 },
  { code: 'x-web', scenarioGroup: 'tools', displayName: '联网' },
  { code: 'plain', displayName: '其它' },
];

let answer: CheckboxAnswer | undefined;
const asked = vi.fn();
window.addEventListener(CONFIRM_CHECKBOX_EVENT, (e) => {
  const d = (e as CustomEvent<ConfirmCheckboxDetail>).detail;
  asked(d.message, d.options);
  d.resolve(answer!);
});
noticeHostsMounted();

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(PLATFORM_BASE_KEY, 'http://srv.test');
  caps.clearCapabilitiesCache();
  caps.setCapabilitiesFromCatalog(catalogue);
  authenticated.mockReset();
  authenticated.mockResolvedValue(undefined);
  asked.mockClear();
  answer = undefined;
});

describe('capability switches', () => {
  it('group by the code prefix, else the scenario group, else other; ordered by sortOrder', () => {
    const groups = caps.getCapabilitiesByGroup();
    expect(Object.fromEntries([...groups].map(([g, list]) => [g, list.map((s) => s.code)]))).toEqual({
      basic: ['基础:对话'],
      recognition: ['识别:OCR', '识别:图片'],
      generation: ['生成:图片', '音乐:生成'],
      tools: ['x-web'],
      other: ['plain'],
    });
  });

  it('a rebuild keeps known states, gives new codes their default and keeps core ones on', () => {
    caps.upsertCapability('识别:图片', false);
    caps.upsertCapability('基础:对话', false);
    caps.setCapabilitiesFromCatalog([...catalogue, { code: '生成:视频', defaultEnabled: false }]);
    expect(caps.getCapabilitiesAsRecord()).toMatchObject({ '基础:对话': true, '识别:图片': false, '识别:OCR': false, '生成:视频': false, plain: true });
    caps.setCapabilitiesFromCatalog(catalogue, { '识别:OCR': true, '基础:对话': false });
    expect(caps.getCapabilitiesAsRecord()).toMatchObject({ '基础:对话': true, '识别:OCR': true });
  });

  it('switching saves the whole map first; a failed save leaves the switch as it was', async () => {
    await caps.switchCapability('生成:图片', true);
    expect(authenticated).toHaveBeenLastCalledWith('/api/ai/user/capabilities', '保存能力配置失败', { method: 'POST', body: expect.objectContaining({ '生成:图片': true, '基础:对话': true, '识别:OCR': false }) });
    expect(caps.isCapabilityEnabled('生成:图片')).toBe(true);
    authenticated.mockRejectedValueOnce(new Error('保存能力配置失败'));
    await expect(caps.switchCapability('生成:图片', false)).rejects.toThrow('保存能力配置失败');
    expect(caps.isCapabilityEnabled('生成:图片')).toBe(true);
  });
});

describe('the capability gate', () => {
  type Case = [string, () => void, CheckboxAnswer | undefined, boolean, { asked: boolean; saved: boolean; skip: string | null }];
  const cases: Case[] = [
    ['no platform address allows everything', () => localStorage.removeItem(PLATFORM_BASE_KEY), undefined, true, { asked: false, saved: false, skip: null }],
    ['an enabled capability is allowed', () => caps.upsertCapability('生成:图片', true), undefined, true, { asked: false, saved: false, skip: null }],
    ['a skip flag denies without asking', () => localStorage.setItem('capability-skip-prompt.生成:图片', '1'), undefined, false, { asked: false, saved: false, skip: '1' }],
    ['declined with the box ticked denies and sets no flag', () => undefined, { confirmed: false, checkboxChecked: true }, false, { asked: true, saved: false, skip: null }],
    ['accepted with the box ticked sets the flag and switches it on', () => undefined, { confirmed: true, checkboxChecked: true }, true, { asked: true, saved: true, skip: '1' }],
    ['accepted but the save fails: denied', () => authenticated.mockRejectedValue(new Error('x')), { confirmed: true, checkboxChecked: false }, false, { asked: true, saved: true, skip: null }],
  ];
  it.each(cases)('%s', async (_name, arrange, reply, allowed, expected) => {
    arrange();
    answer = reply;
    expect(await caps.requireCapabilityOrConfirm('生成:图片', '图片生成')).toBe(allowed);
    expect(asked.mock.calls.length > 0).toBe(expected.asked);
    expect(authenticated.mock.calls.length > 0).toBe(expected.saved);
    expect(localStorage.getItem('capability-skip-prompt.生成:图片')).toBe(expected.skip);
  });

  it('core and unknown codes pass without asking; the question has the texts users see', async () => {
    expect(await caps.requireCapabilityOrConfirm('基础:对话', '对话')).toBe(true);
    expect(await caps.requireCapabilityOrConfirm('nope', 'nope')).toBe(true);
    expect(asked).not.toHaveBeenCalled();
    answer = { confirmed: false, checkboxChecked: false };
    await caps.requireCapabilityOrConfirm('识别:OCR', 'OCR');
    expect(asked).toHaveBeenCalledWith('「OCR」能力当前为关闭状态。\n\n开启后将立即可用,关闭期间不会产生相关费用。是否现在打开?', {
      title: '开启 AI 能力',
      kind: 'info',
      checkbox: { label: '不再提示(该能力关闭时直接拦截,不再询问)' },
    });
  });

  it('ticked and accepted: a later gate on the switched-off capability denies without asking', async () => {
    answer = { confirmed: true, checkboxChecked: true };
    expect(await caps.requireCapabilityOrConfirm('生成:图片', '图片生成')).toBe(true);
    await caps.switchCapability('生成:图片', false);
    asked.mockClear();
    expect(await caps.requireCapabilityOrConfirm('生成:图片', '图片生成')).toBe(false);
    expect(asked).not.toHaveBeenCalled();
    caps.resetAllSkipPrompts();
    localStorage.setItem('other', 'kept');
    expect(localStorage.getItem('capability-skip-prompt.生成:图片')).toBeNull();
    expect(localStorage.getItem('other')).toBe('kept');
  });
});
