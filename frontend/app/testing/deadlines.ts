// Waits in component tests are deadlines, not measures: on a busy or small
// machine a screen can take well over the library's one second to settle.
import { configure } from '@testing-library/svelte';

export const WAIT_DEADLINE_MS = 30000;

configure({ asyncUtilTimeout: WAIT_DEADLINE_MS });
