// The settings screen's categories and the small rules of its opening.

export const SETTINGS_CATEGORIES = [
  { id: 'engines', label: 'Engines', hint: 'Download and manage the programs that play and analyse' },
  { id: 'board', label: 'Appearance', hint: 'Text size, and how the board and dice are drawn' },
  { id: 'controls', label: 'Controls', hint: 'Keyboard shortcuts and what each mouse gesture does' },
  { id: 'sound', label: 'Sound', hint: 'Whether the board makes any noise' },
  { id: 'account', label: 'Account', hint: 'Sign in to sync matches and use cloud analysis' },
  { id: 'about', label: 'About', hint: 'Version and build' },
] as const;

export type SettingsCategory = (typeof SETTINGS_CATEGORIES)[number];
export type CategoryId = SettingsCategory['id'];

/** Every category, or all but Engines on a phone or tablet, which installs no engines. */
export const offeredCategories = (mobileHost: boolean): readonly SettingsCategory[] =>
  mobileHost ? SETTINGS_CATEGORIES.filter((c) => c.id !== 'engines') : SETTINGS_CATEGORIES;

/** The category asked for when it is offered, else the first one offered. */
export const openingCategory = (offered: readonly SettingsCategory[], asked: string | undefined): CategoryId =>
  offered.find((c) => c.id === asked)?.id ?? offered[0].id;

/** The scale the frame applied to the page; anything but a positive number counts as 1. */
export const readAppliedScale = (root: HTMLElement = document.documentElement): number => {
  const applied = Number.parseFloat(root.style.getPropertyValue('--br-ui-scale'));
  return Number.isFinite(applied) && applied > 0 ? applied : 1;
};
