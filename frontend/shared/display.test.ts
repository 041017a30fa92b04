// The display texts the screens share.
import { describe, expect, test, vi } from 'vitest';
import { cubeErrorLabel, dicePairText, formatByteSize, formatPr, formatStoredDate, scoreText } from './display';

describe('display texts', () => {
  test.each([
    [`cubeErrorLabel('double')`, cubeErrorLabel('double'), 'Wrong double'],
    [`cubeErrorLabel('take')`, cubeErrorLabel('take'), 'Wrong take'],
    [`cubeErrorLabel('drop')`, cubeErrorLabel('drop'), 'Wrong drop'],
    [`cubeErrorLabel('normal')`, cubeErrorLabel('normal'), 'Missed double'],
    ['dicePairText(5, 6)', dicePairText(5, 6), '65'],
    ['dicePairText(3, 3)', dicePairText(3, 3), '33'],
    ['formatPr(null)', formatPr(null), '—'],
    ['formatPr(undefined)', formatPr(undefined), '—'],
    ['formatPr(4.567)', formatPr(4.567), '4.57'],
    ['formatPr(0)', formatPr(0), '0.00'],
    ['formatByteSize(512)', formatByteSize(512), '512 B'],
    ['formatByteSize(1023)', formatByteSize(1023), '1023 B'],
    ['formatByteSize(1536)', formatByteSize(1536), '1.5 KB'],
    ['formatByteSize(5 * 1024 ** 2)', formatByteSize(5 * 1024 ** 2), '5.0 MB'],
    ['formatByteSize(3 * 1024 ** 4)', formatByteSize(3 * 1024 ** 4), '3072.0 GB'],
    ['scoreText({ scoreBottom: 3, scoreTop: 5 })', scoreText({ scoreBottom: 3, scoreTop: 5 }), '3–5'],
    ['scoreText({ scoreBottom: 0, scoreTop: null })', scoreText({ scoreBottom: 0, scoreTop: null }), '—'],
    ['scoreText({ scoreBottom: 0, scoreTop: 0 })', scoreText({ scoreBottom: 0, scoreTop: 0 }), '0–0'],
    [`scoreText({}, '?')`, scoreText({}, '?'), '?'],
    // A match's winner is shown at the length: the last game's spare points are not counted.
    ['a lost 5-point match', scoreText({ scoreBottom: 1, scoreTop: 7, matchLength: 5 }), '1–5'],
    ['a 5-point match won from 4–3', scoreText({ scoreBottom: 5, scoreTop: 3, matchLength: 5 }), '5–3'],
    ['a 5-point match in progress', scoreText({ scoreBottom: 4, scoreTop: 2, matchLength: 5 }), '4–2'],
    ['money play counts on', scoreText({ scoreBottom: 9, scoreTop: 0, matchLength: 0 }), '9–0'],
  ])('%s', (_name, got, want) => expect(got).toBe(want));

  test('an unreadable stored time is shown as it is and logged', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(formatStoredDate('not a time')).toBe('not a time');
    expect(error).toHaveBeenCalledWith('[br]', 'stored match has an unreadable timestamp', 'not a time');
    expect(formatStoredDate('2026-03-04T10:00:00Z')).toBe(new Date('2026-03-04T10:00:00Z').toLocaleDateString());
    error.mockRestore();
  });

  test('the date formatter is built by the first stored date shown, and only once', async () => {
    vi.resetModules();
    const Real = Intl.DateTimeFormat;
    let made = 0;
    Intl.DateTimeFormat = function (...args: ConstructorParameters<typeof Real>) {
      made++;
      return new Real(...args);
    } as unknown as typeof Real;
    try {
      const fresh = await import('./display');
      // The page's first Intl object costs tens of milliseconds: a page that shows no date never builds one.
      expect(made).toBe(0);
      const want = new Date('2026-03-04T10:00:00Z').toLocaleDateString();
      expect(fresh.formatStoredDate('2026-03-04T10:00:00Z')).toBe(want);
      expect(fresh.formatStoredDate('2026-03-05T10:00:00Z')).toBe(
        new Date('2026-03-05T10:00:00Z').toLocaleDateString(),
      );
      expect(made).toBe(1);
    } finally {
      Intl.DateTimeFormat = Real;
    }
  });
});
