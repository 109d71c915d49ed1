import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTOSAVE_DELAY_MS, DocumentSaver, saveStatusText, type SaverSnapshot } from './saver';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(baseline = 'a', write: (t: string) => Promise<void> = async () => {}) {
  const doc = { text: baseline };
  const writes: string[] = [];
  const states: SaverSnapshot[] = [];
  const saver = new DocumentSaver(
    `k${Math.random()}`,
    baseline,
    () => doc.text,
    async (t) => {
      writes.push(t);
      await write(t);
    },
    (s) => states.push(s),
  );
  const type = (text: string) => {
    doc.text = text;
    saver.change();
  };
  return { doc, writes, states, saver, type };
}

describe('saving an edited document', () => {
  it('writes once, 800 ms after the last of 5 seconds of typing', async () => {
    const { writes, type } = setup();
    for (let t = 0; t < 5000; t += 100) {
      type(`a${t}`);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 100 - 1);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toEqual(['a4900']);
  });

  it('writes nothing when the text is back to what was saved, or to its rendering', async () => {
    const { writes, type, saver } = setup('a\n');
    saver.addAlias('a');
    type('a');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    type('a\n');
    await saver.save();
    expect(writes).toEqual([]);
    expect(saver.state.dirty).toBe(false);
  });

  it('asks for a rendering given as a function only when a text other than the baseline is compared', async () => {
    const { writes, type, saver } = setup('a\n');
    const rendering = vi.fn(() => 'a');
    saver.addAlias(rendering);
    type('a\n');
    await saver.save();
    expect(rendering).not.toHaveBeenCalled();
    type('a');
    expect(saver.isDirty()).toBe(false);
    type('b');
    await saver.save();
    expect(rendering).toHaveBeenCalledTimes(1);
    expect(writes).toEqual(['b']);
    // After a write the old rendering no longer counts as saved.
    type('a');
    await saver.save();
    expect(writes).toEqual(['b', 'a']);
  });

  it('keeps the text unsaved after a failed write, shows why, and retries on the next change', async () => {
    let fail = true;
    const { writes, type, saver } = setup('a', async () => {
      if (fail) throw 'disk full';
    });
    type('b');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(saver.state).toMatchObject({ status: 'error', dirty: true });
    expect(saveStatusText(saver.state)).toBe('错误:disk full');
    fail = false;
    type('bc');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes).toEqual(['b', 'bc']);
    expect(saver.state).toMatchObject({ status: 'saved', dirty: false });
    await vi.advanceTimersByTimeAsync(1500);
    expect(saver.state.status).toBe('idle');
  });

  it('runs one write at a time, in order, and never lets an older text win', async () => {
    const gates: Array<() => void> = [];
    const { writes, type, saver } = setup('a', () => new Promise<void>((r) => gates.push(r)));
    type('b');
    const first = saver.save();
    await vi.advanceTimersByTimeAsync(0);
    type('c');
    const second = saver.save();
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toEqual(['b']); // the second waits
    gates.shift()!();
    await first;
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toEqual(['b', 'c']);
    gates.shift()!();
    await second;
    expect(saver.isDirty()).toBe(false);
  });

  it('shows a change made during a write as still unsaved', async () => {
    let release: () => void = () => {};
    const { type, saver, doc } = setup('a', () => new Promise<void>((r) => (release = r)));
    type('b');
    const saving = saver.save();
    await vi.advanceTimersByTimeAsync(0);
    doc.text = 'bc';
    saver.change();
    release();
    await saving;
    expect(saver.state).toMatchObject({ status: 'saved', dirty: true });
  });

  it('takes a text written by someone else as saved and drops the pending write', async () => {
    const { writes, type, saver, doc } = setup();
    type('b');
    doc.text = 'from disk';
    saver.setBaseline('from disk');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(writes).toEqual([]);
    expect(saver.isDirty()).toBe(false);
  });

  it.each([
    [{ status: 'saving', error: '', dirty: true }, '保存中…'],
    [{ status: 'saved', error: '', dirty: false }, '已保存'],
    [{ status: 'error', error: '', dirty: true }, '错误:未知'],
    [{ status: 'idle', error: '', dirty: false }, ''],
  ] as const)('shows %j as %j', (state, text) => {
    expect(saveStatusText(state)).toBe(text);
  });
});
