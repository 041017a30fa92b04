// The few helpers every layer writes its markup with. Numbers are rounded to
// three decimals, so the same picture always gives the same text.

export const esc = (v: string | number): string =>
  String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

export const n = (v: number): string => String(Math.round(v * 1000) / 1000);

export const attrs = (a: Record<string, string | number | undefined>): string =>
  Object.entries(a)
    .filter(([, v]) => v !== undefined)
    .map(([k, v]) => ` ${k}="${typeof v === 'number' ? n(v) : esc(v as string)}"`)
    .join('');

export const el = (tag: string, a: Record<string, string | number | undefined>, body?: string): string =>
  body === undefined ? `<${tag}${attrs(a)}/>` : `<${tag}${attrs(a)}>${body}</${tag}>`;

/** A percentage as an opacity from 0 to 1; none where it is not a number. */
export const opacityOf = (pct: number | undefined): number | undefined =>
  pct === undefined || !Number.isFinite(pct) ? undefined : Math.max(0, Math.min(100, pct)) / 100;
