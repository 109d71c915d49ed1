import { describe, expect, it } from 'vitest';
import { isFileLockedError, SaveFailure, writeWithLockRetries, type LockPrompts } from './lockedSave';

const LOCKED = '__FILE_LOCKED__:::/data/表.xlsx';

describe('lock texts', () => {
  it.each([
    [LOCKED, true],
    ['Failed to open: The process cannot access the file (os error 32)', true],
    ['另一个程序正在使用此文件，进程无法访问。', true],
    ['The process cannot access the file because it is being used by another process.', true],
    ['磁盘已满', false],
  ])('%s → %s', (text, locked) => {
    expect(isFileLockedError(text)).toBe(locked);
    expect(isFileLockedError(new Error(text))).toBe(locked);
  });
});

// A scripted user and a write that fails with the given texts (or succeeds on null) in turn.
function run(outcomes: Array<string | null>, answers: { retry: boolean[]; force?: boolean[]; closed?: string[][] | 'fails' }) {
  const log: string[] = [];
  let writes = 0;
  const retry = [...answers.retry];
  const force = [...(answers.force ?? [])];
  const closed = answers.closed === 'fails' ? 'fails' : [...(answers.closed ?? [])];
  const prompts: LockPrompts = {
    confirm: async (_m, title) => {
      log.push(`confirm ${title}`);
      return (title === '文件被占用' ? retry.shift() : force.shift()) ?? false;
    },
    alert: (m) => log.push(`alert ${m}`),
    forceCloseOfficePrograms: async () => {
      log.push('close');
      if (closed === 'fails') throw 'access denied';
      return closed.shift() ?? [];
    },
    wait: async (ms) => void log.push(`wait ${ms}`),
  };
  const write = async () => {
    const i = writes++;
    const outcome = i < outcomes.length ? outcomes[i] : LOCKED;
    if (outcome !== null) throw outcome;
    return 'saved';
  };
  const result = writeWithLockRetries('表.xlsx', write, prompts).then(
    (v) => v,
    (e: unknown) => (e instanceof SaveFailure ? `failure ${e.message}` : `other ${String(e)}`),
  );
  return result.then((r) => ({ result: r, log, writes }));
}

const GAVE_UP = 'failure 保存失败:文件「表.xlsx」被其他程序占用,请关闭后重试';

describe('a locked workbook', () => {
  it('saves without asking when the file is free', async () => {
    expect(await run([null], { retry: [] })).toEqual({ result: 'saved', log: [], writes: 1 });
  });

  it('any other error fails at once with its text', async () => {
    expect((await run(['磁盘已满'], { retry: [] })).result).toBe('failure 保存失败:磁盘已满');
  });

  it('a retry after the user closed the file saves', async () => {
    const r = await run([LOCKED, null], { retry: [true] });
    expect(r).toEqual({ result: 'saved', log: ['confirm 文件被占用'], writes: 2 });
  });

  it('declining the first question gives up with nothing more written', async () => {
    const r = await run([LOCKED], { retry: [false] });
    expect(r).toEqual({ result: GAVE_UP, log: ['confirm 文件被占用'], writes: 1 });
  });

  it('offers to close the programs from the second retry on, waits and retries once', async () => {
    const r = await run([LOCKED, LOCKED, LOCKED, null], { retry: [true, true], force: [true], closed: [['EXCEL.EXE']] });
    expect(r.result).toBe('saved');
    expect(r.log).toEqual(['confirm 文件被占用', 'confirm 文件被占用', 'confirm 强制关闭占用程序', 'close', 'wait 1500']);
    expect(r.writes).toBe(4);
  });

  it('a file still locked after closing says so and keeps asking', async () => {
    const r = await run([LOCKED, LOCKED, LOCKED, LOCKED, null], { retry: [true, true, true], force: [true], closed: [['WPS']] });
    expect(r.result).toBe('saved');
    expect(r.log).toContain('alert 保存失败:文件仍被占用,请手动关闭相关程序后重试');
  });

  it.each([
    ['no program found', [[]] as string[][], 'alert 未检测到正在运行的 Excel/WPS 程序。\n\n请确认文件没有被其他程序占用后重试。'],
    ['closing fails', 'fails' as const, 'alert 强制关闭程序失败:access denied'],
  ])('%s: the user is told and no extra write happens', async (_, closed, alert) => {
    const r = await run([LOCKED, LOCKED, LOCKED], { retry: [true, true, false], force: [true], closed });
    expect(r.log).toContain(alert);
    expect(r.writes).toBe(3);
    expect(r.result).toBe(GAVE_UP);
  });

  it('gives up after five retries', async () => {
    const r = await run([], { retry: [true, true, true, true, true, true], force: [false, false, false, false] });
    expect(r.writes).toBe(6);
    expect(r.log.filter((l) => l === 'confirm 文件被占用')).toHaveLength(5);
    expect(r.result).toBe(GAVE_UP);
  });
});
