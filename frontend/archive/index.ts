// The archive's public surface for the other screens.
export * from './client';
export * from './display';
export * from './document';
export * from './diceRecord';
export { matchArchive, ARCHIVE_REFRESH_DELAY } from './matchArchive.svelte';
export { default as MatchArchiveList } from './MatchArchiveList.svelte';
