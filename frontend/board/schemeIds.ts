// The names of the three interaction schemes, as the control presets store them.
export const INTERACTION_SCHEME_IDS = ['Vossel', 'XG', 'GNUBG'] as const;
export type InteractionSchemeId = (typeof INTERACTION_SCHEME_IDS)[number];
