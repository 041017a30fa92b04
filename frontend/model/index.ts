// The game model's one public surface: import from here, not from the modules.
export * from './types';
