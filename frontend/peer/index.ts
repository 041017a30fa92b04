// The peer match's public surface for the other screens.
export * from './matchClient';
export * from './mutualRoll';
export * from './protocol';
export { default as PeerPanel } from './PeerPanel.svelte';
export { default as DiceRecordPanel } from './DiceRecordPanel.svelte';
