// The host's engine list on its own, for the app's start: the frame reads it
// before any engine is asked anything, and without the rest of the engine
// client (and the game model it reads plays with) in the page's first script.
import { currentHost } from '../host';
import type { EngineEntry } from '../shared/engines';

export const listEngines = (): Promise<EngineEntry[]> => currentHost().listEngines();
