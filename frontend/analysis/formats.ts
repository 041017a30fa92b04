// How the analysis panels write numbers. Equities carry a sign and three
// decimals; chances are percentages with one decimal; a missing figure is
// "—". The comparison matrix signs 0 as "+0.000" so that its columns line up;
// every other panel writes an exact 0 as "0.000".

import { settled } from './measures';

export const MISSING = '—';

const finite = (value: number | null | undefined): value is number =>
  typeof value === 'number' && Number.isFinite(value);

/** "+0.123", "-0.045", "0.000" at exactly 0, "—" when missing. */
export const signedEquity = (value: number | null | undefined): string => {
  if (!finite(value)) return MISSING;
  const v = settled(value);
  if (v > 0) return `+${v.toFixed(3)}`;
  if (v < 0) return `-${Math.abs(v).toFixed(3)}`;
  return '0.000';
};

/** The matrix's form: "+" for 0 and above. */
export const matrixEquity = (value: number | null | undefined): string => {
  if (!finite(value)) return MISSING;
  const v = settled(value);
  return v < 0 ? `-${Math.abs(v).toFixed(3)}` : `+${v.toFixed(3)}`;
};

/** A loss written as the negative of its size: "-0.045", "0.000" for none. */
export const lossText = (loss: number | null | undefined): string =>
  finite(loss) ? signedEquity(-Math.abs(loss)) : MISSING;

/** A probability as a percentage with one decimal and no sign: "55.0". */
export const chance = (p: number | null | undefined): string => (finite(p) ? (p * 100).toFixed(1) : MISSING);

/** A probability as a percentage with one decimal: "55.0%". */
export const percent = (p: number | null | undefined): string => (finite(p) ? `${chance(p)}%` : MISSING);
