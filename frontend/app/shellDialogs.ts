// The shell's file dialogs as the page calls them.
import { invokeCommand } from './transport';

export interface DialogFilter {
  readonly name: string;
  readonly extensions: readonly string[];
}

export interface SaveDialogOptions {
  readonly defaultPath?: string;
  readonly filters?: readonly DialogFilter[];
}

/** The path the user chose in the save dialog, or null when it was cancelled. */
export const showSaveDialog = async (options: SaveDialogOptions): Promise<string | null> => {
  const chosen = await invokeCommand<unknown>('plugin:dialog|save', { options: Object.freeze({ ...options }) });
  return typeof chosen === 'string' ? chosen : null;
};

/**
 * The shell's open dialog as it answers: the chosen path text (or texts),
 * or something that is not a text when the user cancelled.
 */
export const openDialog = (options: Record<string, unknown>): Promise<unknown> =>
  invokeCommand<unknown>('plugin:dialog|open', { options: Object.freeze({ ...options }) });

/** The path (or paths) chosen in the open dialog, or null when it was cancelled. */
export const showOpenDialog = async (options: Record<string, unknown>): Promise<string | string[] | null> => {
  const chosen = await openDialog(options);
  return typeof chosen === 'string' || Array.isArray(chosen) ? (chosen as string | string[]) : null;
};
