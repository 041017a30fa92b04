// The shell's file dialogs as the page calls them.
import { currentHost, type Host, type SaveDialogOptions } from '../host';

export type { DialogFilter, SaveDialogOptions } from '../host';

/** The path the user chose in the save dialog, or null when it was cancelled. */
export const showSaveDialog = async (
  options: SaveDialogOptions,
  host: Host = currentHost(),
): Promise<string | null> => {
  const chosen = await host.saveDialog(options);
  return typeof chosen === 'string' ? chosen : null;
};

/**
 * The shell's open dialog as it answers: the chosen path text (or texts),
 * or something that is not a text when the user cancelled.
 */
export const openDialog = (options: Record<string, unknown>): Promise<unknown> => currentHost().openDialog(options);

/** The path (or paths) chosen in the open dialog, or null when it was cancelled. */
export const showOpenDialog = async (options: Record<string, unknown>): Promise<string | string[] | null> => {
  const chosen = await openDialog(options);
  return typeof chosen === 'string' || Array.isArray(chosen) ? (chosen as string | string[]) : null;
};
