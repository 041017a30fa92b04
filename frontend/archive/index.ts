// The archive's public surface for the other screens.
export * from './client';
export * from './document';
export * from './toDocument';
export * from './fromDocument';
export { asStoredDecimal, toMillipoints } from './documentNumbers';
export { matchArchive, ARCHIVE_REFRESH_DELAY } from './matchArchive.svelte';
export { default as MatchArchiveList } from './MatchArchiveList.svelte';
export * from './library';
export * from './exportText';
export { importMatText, fetchSampleMat } from './matImport';
export { positionLibrary } from './positionLibrary.svelte';
export { default as PositionLibraryView } from './PositionLibraryView.svelte';
export { default as PositionEditor } from './PositionEditor.svelte';
export { default as ExportDialog } from './ExportDialog.svelte';
export { afterNextFrame } from './transcriptionGrading';
