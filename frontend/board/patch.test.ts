import { describe, expect, test } from 'vitest';
import { chunksOf, patchChildren } from './patch';

const SVG_NS = 'http://www.w3.org/2000/svg';
const layer = () => document.createElementNS(SVG_NS, 'g');
/** What a layer written whole with `markup` holds. */
const whole = (markup: string) => {
  const g = layer();
  g.innerHTML = markup;
  return g.innerHTML;
};
/** Every node under `root`, in document order. */
const nodesOf = (root: Node): Node[] => {
  const out: Node[] = [];
  const walk = (n: Node) => n.childNodes.forEach((c) => (out.push(c), walk(c)));
  walk(root);
  return out;
};

const c = (x: number, y: number) => `<circle cx="${x}" cy="${y}" r="2"/>`;
const label = (slot: number, text: string) => `<text x="${slot}" data-number="${slot}">${text}</text>`;

describe('patching a layer', () => {
  // before, after, and how many of the nodes drawn before are still in the layer after.
  test.each([
    ['a checker moved off one point onto another', c(1, 1) + c(1, 2) + c(5, 1), c(1, 1) + c(5, 1) + c(5, 2), 2],
    [
      'the point numbers turned round',
      `<g>${label(1, '1')}${label(2, '2')}</g>`,
      `<g>${label(1, '24')}${label(2, '23')}</g>`,
      5,
    ],
    ['an element whose own attributes changed', label(1, '1') + label(2, '2'), label(1, '1') + label(3, '2'), 2],
    ['escaped text', '<text>a &amp; b</text>', '<text>a &lt; b &gt; c</text>', 2],
    ['the same elements reordered', c(1, 1) + c(2, 2) + c(3, 3), c(3, 3) + c(1, 1) + c(2, 2), 3],
    ['duplicates', c(1, 1) + c(1, 1) + c(2, 2), c(1, 1) + c(2, 2) + c(1, 1) + c(1, 1), 3],
    [
      'nested groups, the inner one changed',
      `<g id="a"><g>${c(1, 1)}</g>${c(2, 2)}</g>`,
      `<g id="a"><g>${c(1, 2)}</g>${c(2, 2)}</g>`,
      3,
    ],
    ['texts beside elements', `x${c(1, 1)}y`, `z${c(1, 1)}y`, 3],
    ['emptied', c(1, 1) + c(2, 2), '', 0],
    ['first drawn', '', c(1, 1) + label(1, '1'), 0],
  ])('%s: the layer holds what it would written whole, keeping what did not change', (_n, before, after, kept) => {
    const g = layer();
    const drawn = patchChildren(g, null, before);
    const old = nodesOf(g);
    patchChildren(g, drawn, after);
    expect(g.innerHTML).toBe(whole(after));
    expect(nodesOf(g).filter((n) => old.includes(n))).toHaveLength(kept);
  });

  test('a run of patches keeps the layer true to the last markup', () => {
    const steps = [
      `<g>${label(1, '1')}${label(2, '2')}</g>${c(1, 1)}${c(1, 2)}`,
      `<g>${label(1, '24')}${label(2, '23')}</g>${c(1, 1)}${c(4, 4)}`,
      `<g>${label(1, '1')}${label(2, '2')}</g>${c(4, 4)}${c(1, 1)}${c(1, 2)}`,
      `<g opacity="0.5">${label(1, '1')}</g>${c(1, 2)}`,
      `<g opacity="0.5">${label(1, '1')}${label(2, '2')}</g>`,
    ];
    const g = layer();
    let drawn = null;
    for (const markup of steps) {
      drawn = patchChildren(g, drawn, markup);
      expect(g.innerHTML).toBe(whole(markup));
    }
  });

  test('content written into a kept element by other code stays', () => {
    const row = (pips: number) => `<g data-row="a"><text data-info="name"></text><text>${pips}</text></g>`;
    const g = layer();
    const drawn = patchChildren(g, null, row(167));
    g.querySelector('[data-info="name"]')!.textContent = 'Ann';
    patchChildren(g, drawn, row(160));
    expect(g.querySelector('[data-info="name"]')!.textContent).toBe('Ann');
    expect(g.textContent).toBe('Ann160');
  });

  test.each([
    ['<a/>b<c>d</c>', ['<a/>', 'b', '<c>d</c>']],
    ['<g><a/><g><b/></g></g><a/>', ['<g><a/><g><b/></g></g>', '<a/>']],
    ['', []],
    ['<g>', null],
    ['</g>', null],
    ['<!-- x -->', null],
  ])('the markup %j splits into %j', (markup, chunks) => {
    expect(chunksOf(markup)).toEqual(chunks);
  });
});
