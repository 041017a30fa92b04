// The fixed catalogue of evaluation engines that stored evaluations name. The
// numbers are shared with the local store's reference rows and never change.

export const EngineFamily = { Gnubg: 1, Xg: 2, Bgvelm: 3 } as const;
export type EngineFamilyId = (typeof EngineFamily)[keyof typeof EngineFamily];

export const AnalysisKind = { Ply: 1, Roller: 2, RollerPlus: 3, Rollout: 4 } as const;
export type AnalysisKindId = (typeof AnalysisKind)[keyof typeof AnalysisKind];

/** Family keys of describe replies. */
export const familyIds: Readonly<Record<string, EngineFamilyId>> = { gnubg: 1, xg: 2, bgvelm: 3 };

/** Level kinds of describe replies. */
export const analysisKindIds: Readonly<Record<string, AnalysisKindId>> = {
  ply: 1,
  roller: 2,
  roller_plus: 3,
  rollout: 4,
};

/** The family the default choices favour. */
export const preferredFamily = 'bgvelm';

export interface EvaluationEngine {
  readonly id: number;
  readonly familyId: EngineFamilyId;
  readonly analysisKindId: AnalysisKindId;
  readonly plyDepth: number | null;
  readonly displayName: string;
}

const row = (
  id: number,
  familyId: EngineFamilyId,
  analysisKindId: AnalysisKindId,
  plyDepth: number | null,
  displayName: string,
): EvaluationEngine => ({ id, familyId, analysisKindId, plyDepth, displayName });

export const evaluationEngines: readonly EvaluationEngine[] = [
  row(1, 1, 1, 2, 'GNU Backgammon (2-ply)'),
  row(2, 1, 1, 3, 'GNU Backgammon (3-ply)'),
  row(3, 1, 1, 4, 'GNU Backgammon (4-ply)'),
  row(4, 2, 1, 2, 'XG (2-ply)'),
  row(5, 2, 1, 3, 'XG (3-ply)'),
  row(6, 2, 1, 4, 'XG (4-ply)'),
  row(7, 2, 2, null, 'XG Roller'),
  row(8, 2, 3, null, 'XG Roller+'),
  row(30, 3, 1, 2, 'Open Velm (2-ply)'),
  row(31, 3, 1, 3, 'Open Velm (3-ply)'),
  row(32, 3, 2, null, 'Open Velm 2T'),
  row(33, 3, 3, null, 'Open Velm 3T'),
];

/** The catalogue id for a family key, a level kind and, for "ply" levels only, the depth. */
export const evaluationEngineIdFor = (
  family: string | null | undefined,
  kind: string | null | undefined,
  plyDepth: number | null | undefined,
): number | null => {
  const familyId = family == null ? undefined : familyIds[family];
  const kindId = kind == null ? undefined : analysisKindIds[kind];
  if (familyId === undefined || kindId === undefined) return null;
  const found = evaluationEngines.find(
    (e) =>
      e.familyId === familyId &&
      e.analysisKindId === kindId &&
      (kindId !== AnalysisKind.Ply || e.plyDepth === plyDepth),
  );
  return found ? found.id : null;
};

export const evaluationEngineById = (id: number | null | undefined): EvaluationEngine | null =>
  id == null ? null : (evaluationEngines.find((e) => e.id === id) ?? null);

export const evaluationEngineName = (id: number | null | undefined): string =>
  evaluationEngineById(id)?.displayName ?? '';

export const evaluationEnginePlyDepth = (id: number | null | undefined): number =>
  evaluationEngineById(id)?.plyDepth ?? 0;
