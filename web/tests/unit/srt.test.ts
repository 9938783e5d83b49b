import { describe, expect, it } from 'vitest';
import { buildSrt } from '../../src/wizard/srt';
import type { Segment } from '../../src/wizard/state';

const at = (n: number): Pick<Segment, 'start' | 'end'> => ({
  start: `00:00:${String(n).padStart(2, '0')},000`,
  end: `00:00:${String(n).padStart(2, '0')},900`,
});

describe('buildSrt', () => {
  it.each<[string, Segment[], string]>([
    ['an empty transcript', [], ''],
    [
      'three lines',
      [
        { ...at(0), text: 'Hello.' },
        { ...at(1), text: 'Welcome to the show.' },
        { ...at(2), text: 'Bye.' },
      ],
      '1\n00:00:00,000 --> 00:00:00,900\nHello.\n\n' +
        '2\n00:00:01,000 --> 00:00:01,900\nWelcome to the show.\n\n' +
        '3\n00:00:02,000 --> 00:00:02,900\nBye.\n\n',
    ],
    ['an emptied text', [{ ...at(3), text: '' }], '1\n00:00:03,000 --> 00:00:03,900\n\n\n'],
    ['spaces kept', [{ ...at(4), text: '  padded \t' }], '1\n00:00:04,000 --> 00:00:04,900\n  padded \t\n\n'],
    ['a text of two lines', [{ ...at(5), text: 'first\nsecond' }], '1\n00:00:05,000 --> 00:00:05,900\nfirst\nsecond\n\n'],
    [
      'times taken as given',
      [{ start: '123:04:05,006', end: 'not checked', text: '<i>as typed</i> & more' }],
      '1\n123:04:05,006 --> not checked\n<i>as typed</i> & more\n\n',
    ],
  ])('%s', (_, segments, expected) => {
    expect(buildSrt(segments)).toBe(expected);
  });

  it('numbers past nine without leading zeros, in list order', () => {
    const segments = Array.from({ length: 12 }, (_, i) => ({ ...at(i), text: `line ${i + 1}` }));
    const srt = buildSrt(segments);
    const entries = srt.split('\n\n');
    expect(entries).toHaveLength(13);
    expect(entries[12]).toBe('');
    expect(entries.map((entry) => entry.split('\n')[0]).slice(0, 12)).toEqual(
      ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12'],
    );
    expect(entries[10]).toBe('11\n00:00:10,000 --> 00:00:10,900\nline 11');
    expect(srt).not.toContain('\r');
  });
});
