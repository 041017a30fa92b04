// Writes a layer's new markup over the one drawn before, changing only the
// elements whose markup differs. Rewriting a whole layer made the browser take
// down and build again every checker or label in it, and style and lay out each
// anew, when a step moves a checker or two and turns the point numbers round.
// An element drawn the same is kept as it is; one whose opening tag is the same
// keeps its node and has its content written the same way (the point numbers'
// texts); any other is parsed from its own markup. The markup is the board's
// own (`render.ts`): attribute values and texts are escaped, so a `<` or `>`
// only ever starts or ends a tag.

/** An element or text the layer holds, with the markup it was drawn from. */
interface Drawn {
  readonly markup: string;
  readonly node: ChildNode;
  /** Its content's records, once they were needed. */
  kids?: Drawn[] | null;
}

/** The markup's top-level elements and texts, in order; null if it is not the board's kind of markup. */
export const chunksOf = (markup: string): string[] | null => {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  let i = 0;
  while (i < markup.length) {
    if (markup[i] !== '<') {
      const next = markup.indexOf('<', i);
      i = next < 0 ? markup.length : next;
      continue;
    }
    if (depth === 0 && i > start) {
      out.push(markup.slice(start, i));
      start = i;
    }
    const end = markup.indexOf('>', i);
    if (end < 0 || markup[i + 1] === '!' || markup[i + 1] === '?') return null;
    if (markup[i + 1] === '/') depth--;
    else if (markup[end - 1] !== '/') depth++;
    if (depth < 0) return null;
    i = end + 1;
    if (depth === 0) {
      out.push(markup.slice(start, i));
      start = i;
    }
  }
  if (depth !== 0) return null;
  if (start < markup.length) out.push(markup.slice(start));
  return out;
};

const isText = (chunk: string): boolean => chunk[0] !== '<';
const openingOf = (chunk: string): string => (isText(chunk) ? '#text' : chunk.slice(0, chunk.indexOf('>') + 1));
const bodyOf = (chunk: string): string | null => {
  const open = chunk.indexOf('>') + 1;
  return chunk[open - 2] === '/' ? null : chunk.slice(open, chunk.lastIndexOf('</'));
};

/** Records of what `parent` holds, drawn from `markup`; null when the two do not match one to one. */
const recordsOf = (parent: Element, markup: string): Drawn[] | null => {
  const chunks = chunksOf(markup);
  const nodes = parent.childNodes;
  if (!chunks || chunks.length !== nodes.length) return null;
  return chunks.map((markup, i) => ({ markup, node: nodes[i] }));
};

const textOf = (scratch: Element, chunk: string): string => {
  if (!chunk.includes('&')) return chunk;
  scratch.innerHTML = chunk;
  return scratch.textContent ?? '';
};

const rewrite = (parent: Element, markup: string): Drawn[] | null => {
  parent.innerHTML = markup;
  return recordsOf(parent, markup);
};

/**
 * Makes `parent` hold `markup`, given the records of what it holds (from the
 * last call, or null); returns the records of what it holds now.
 */
export const patchChildren = (parent: Element, before: Drawn[] | null, markup: string): Drawn[] | null => {
  const chunks = chunksOf(markup);
  if (!before || !chunks || before.length === 0) return rewrite(parent, markup);
  const scratch = parent.ownerDocument.createElementNS(parent.namespaceURI, parent.localName);
  const after: (Drawn | undefined)[] = new Array(chunks.length);
  const used = new Set<Drawn>();
  const same = new Map<string, Drawn[]>();
  for (const d of before) {
    const list = same.get(d.markup);
    if (list) list.push(d);
    else same.set(d.markup, [d]);
  }
  chunks.forEach((chunk, i) => {
    const d = same.get(chunk)?.shift();
    if (d) {
      after[i] = d;
      used.add(d);
    }
  });
  // What is left is paired, in order, with what is left drawn under the same opening tag.
  const opened = new Map<string, Drawn[]>();
  for (const d of before) {
    if (used.has(d)) continue;
    const key = openingOf(d.markup);
    const list = opened.get(key);
    if (list) list.push(d);
    else opened.set(key, [d]);
  }
  const made: number[] = [];
  chunks.forEach((chunk, i) => {
    if (after[i]) return;
    const d = opened.get(openingOf(chunk))?.shift();
    if (!d) return void made.push(i);
    used.add(d);
    if (isText(chunk)) {
      (d.node as Text).data = textOf(scratch, chunk);
      after[i] = { markup: chunk, node: d.node };
      return;
    }
    const el = d.node as Element;
    const body = bodyOf(chunk) ?? '';
    if (d.kids === undefined) d.kids = recordsOf(el, bodyOf(d.markup) ?? '');
    after[i] = { markup: chunk, node: el, kids: patchChildren(el, d.kids, body) };
  });
  if (made.length > 0) {
    const elements = made.filter((i) => !isText(chunks[i]));
    scratch.innerHTML = elements.map((i) => chunks[i]).join('');
    if (scratch.childNodes.length !== elements.length) return rewrite(parent, markup);
    const parsed = [...scratch.childNodes];
    let k = 0;
    for (const i of made)
      after[i] = {
        markup: chunks[i],
        node: isText(chunks[i]) ? parent.ownerDocument.createTextNode(textOf(scratch, chunks[i])) : parsed[k++],
      };
  }
  for (const d of before) if (!used.has(d)) d.node.remove();
  // From the end, each node is put before the one that follows it; nodes kept in
  // their order are already there and are not moved (a move takes one out and in).
  let ref: ChildNode | null = null;
  for (let i = after.length - 1; i >= 0; i--) {
    const node = after[i]!.node;
    if (node.parentNode !== parent || node.nextSibling !== ref) parent.insertBefore(node, ref);
    ref = node;
  }
  return after as Drawn[];
};
