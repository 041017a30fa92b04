// The heights the small charts are drawn at, apart from their geometry: a
// chart's frame that shows before its drawing's code has arrived keeps the
// drawing's room with these alone.

/** The height of the rating charts, in units and in the pixels they are drawn. */
export const PR_CHART_HEIGHT = 76;
