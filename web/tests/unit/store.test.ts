import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore, parsePath } from '../../src/store';

const tree = () => ({
  file: { status: 'hidden', audio: null as string | null, disabled: false },
  progress: { type: 'text', text: '' },
  lines: [
    { start: '00:00:00,000', end: '00:00:01,000', text: 'one' },
    { start: '00:00:01,000', end: '00:00:02,000', text: 'two' },
  ],
});

describe('store paths', () => {
  it.each([
    ['file.status', ['file', 'status']],
    ['lines[1].text', ['lines', 1, 'text']],
    ['lines[12]', ['lines', 12]],
    ['a.b.c', ['a', 'b', 'c']],
  ])('parses %s', (path, keys) => {
    expect(parsePath(path)).toEqual(keys);
  });

  it.each(['', '.', 'a.', '.a', 'a..b', '[0]', 'a[x]', 'a[1]b', 'a.[0]', 'a[-1]'])('refuses %j', (path) => {
    expect(() => parsePath(path)).toThrow(`bad store path: "${path}"`);
  });

  it('writes a path, leaves the rest of the tree and the tree read before alone', () => {
    const store = createStore(tree());
    const before = store.get();
    store.write('lines[1].text', 'zwei');
    store.write('file.audio', '/tmp/a.mp3');
    const after = store.get();
    expect(after.lines[1]).toEqual({ start: '00:00:01,000', end: '00:00:02,000', text: 'zwei' });
    expect(after.lines[0]).toBe(before.lines[0]);
    expect(after.progress).toBe(before.progress);
    expect(after.file).toEqual({ status: 'hidden', audio: '/tmp/a.mp3', disabled: false });
    expect(before.lines[1].text).toBe('two');
    expect(before.file.audio).toBeNull();
    expect(store.read('lines[1].text')).toBe('zwei');
  });

  it.each([
    ['lines[2].text', 'past the end of a list'],
    ['missing.status', 'under a missing key'],
    ['file.status.deeper', 'under a text'],
    ['lines.text', 'a name on a list'],
  ])('refuses to write %s (%s)', (path) => {
    const store = createStore(tree());
    expect(() => store.write(path, 'x')).toThrow(`no such store path: "${path}"`);
    expect(store.get()).toEqual(tree());
  });
});

describe('store notifications', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('notifies once per synchronous stretch, after it, with only the last value', () => {
    const store = createStore(tree());
    const seen: unknown[] = [];
    store.subscribe(() => seen.push(store.get().progress.text));
    store.write('progress', { type: 'system', text: 'first' });
    store.write('progress', { type: 'system', text: 'second' });
    store.write('file.status', 'idle');
    expect(seen).toEqual([]);
    vi.runAllTimers();
    expect(seen).toEqual(['second']);
    store.write('progress', { type: 'text', text: 'third' });
    vi.runAllTimers();
    expect(seen).toEqual(['second', 'third']);
  });

  it('takes an equal text, flag or null as no change, an object or a list always as one', () => {
    const store = createStore(tree());
    const listener = vi.fn();
    store.subscribe(listener);
    const before = store.get();
    store.write('file.status', 'hidden');
    store.write('file.disabled', false);
    store.write('file.audio', null);
    store.write('lines[0].text', 'one');
    vi.runAllTimers();
    expect(listener).not.toHaveBeenCalled();
    expect(store.get()).toBe(before);

    store.write('progress', { type: 'text', text: '' });
    vi.runAllTimers();
    expect(listener).toHaveBeenCalledTimes(1);
    store.write('lines', store.get().lines);
    vi.runAllTimers();
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('calls every listener once and stops calling an unsubscribed one', () => {
    const store = createStore(tree());
    const kept = vi.fn();
    const dropped = vi.fn();
    store.subscribe(kept);
    const unsubscribe = store.subscribe(dropped);
    store.write('file.status', 'idle');
    vi.runAllTimers();
    unsubscribe();
    store.write('file.status', 'loading');
    vi.runAllTimers();
    expect(kept).toHaveBeenCalledTimes(2);
    expect(dropped).toHaveBeenCalledTimes(1);
  });
});
