// The typed host: each method sends its command by the name the host
// registers, with the arguments the host reads; failures come back as one
// HostError holding the host's text.
import { describe, expect, it } from 'vitest';
import { createHost, type Host } from './host';
import { HostError } from './hostError';
import { scriptedHost } from './testing/scriptedHost';

type Case = [string, (h: Host) => Promise<unknown>, string, Record<string, unknown> | undefined];

const CASES: Case[] = [
  ['accountState', (h) => h.accountState(), 'account_state', undefined],
  ['signIn', (h) => h.signIn(), 'account_sign_in', undefined],
  ['signOut', (h) => h.signOut(), 'account_sign_out', undefined],
  ['buildInfo', (h) => h.buildInfo(), 'build_info', undefined],
  ['appUpdate', (h) => h.appUpdate(), 'app_update', undefined],
  ['hostPlatform', (h) => h.hostPlatform(), 'host_platform', undefined],
  ['appSettings', (h) => h.appSettings(), 'app_settings', undefined],
  ['setSoundEnabled', (h) => h.setSoundEnabled(false), 'set_sound_enabled', { enabled: false }],
  ['setMutedSounds', (h) => h.setMutedSounds(['cube']), 'set_muted_sounds', { muted: ['cube'] }],
  ['setMoveArrows', (h) => h.setMoveArrows(true), 'set_move_arrows', { show: true }],
  ['setHomeDirection', (h) => h.setHomeDirection('left'), 'set_home_direction', { home: 'left' }],
  ['setUiScale', (h) => h.setUiScale(1.25), 'set_ui_scale', { scale: 1.25 }],
  ['setDiceStyle', (h) => h.setDiceStyle('Pips'), 'set_dice_style', { style: 'Pips' }],
  ['setBindings', (h) => h.setBindings({ activeId: 'a' }), 'set_bindings', { bindings: { activeId: 'a' } }],
  ['resetBindings', (h) => h.resetBindings(), 'reset_bindings', undefined],
  ['listEngines', (h) => h.listEngines(), 'list_engines', undefined],
  ['engineRequest', (h) => h.engineRequest('e1', 'describe'), 'engine_request', { engineId: 'e1', method: 'describe' }],
  [
    'engineRequest with params',
    (h) => h.engineRequest('e1', 'evaluateCube', { x: 1 }),
    'engine_request',
    { engineId: 'e1', method: 'evaluateCube', params: { x: 1 } },
  ],
  ['engineSource', (h) => h.engineSource(), 'engine_source', undefined],
  ['setUseDevEngineFile', (h) => h.setUseDevEngineFile(true), 'set_use_dev_engine_file', { useDevFile: true }],
  ['listInstalledEngines', (h) => h.listInstalledEngines(), 'list_installed_engines', undefined],
  ['enginesDirectory', (h) => h.enginesDirectory(), 'engines_directory', undefined],
  ['setEnginesDirectory', (h) => h.setEnginesDirectory('/e'), 'set_engines_directory', { path: '/e' }],
  ['useDefaultEnginesDirectory', (h) => h.useDefaultEnginesDirectory(), 'use_default_engines_directory', undefined],
  ['fetchEngineCatalogue', (h) => h.fetchEngineCatalogue(), 'fetch_engine_catalogue', undefined],
  ['installEngine', (h) => h.installEngine('bep', '1.1.0'), 'install_engine', { id: 'bep', version: '1.1.0' }],
  ['removeEngine', (h) => h.removeEngine('bep', '1.0.0'), 'remove_engine', { id: 'bep', version: '1.0.0' }],
  ['listMatches', (h) => h.listMatches(), 'list_matches', undefined],
  ['saveMatch', (h) => h.saveMatch({ match: { id: 'm' } }), 'save_match', { doc: { match: { id: 'm' } } }],
  ['loadMatch', (h) => h.loadMatch('m'), 'load_match', { id: 'm' }],
  ['deleteMatch', (h) => h.deleteMatch('m'), 'delete_match', { id: 'm' }],
  ['listPositions', (h) => h.listPositions(), 'list_positions', undefined],
  [
    'savePosition',
    (h) => h.savePosition({ id: 'p', name: 'n', positionId: 'P', matchId: 'M', notes: null, now: 'T' }),
    'save_position',
    { id: 'p', name: 'n', positionId: 'P', matchId: 'M', notes: null, now: 'T' },
  ],
  ['deletePosition', (h) => h.deletePosition('p'), 'delete_position', { id: 'p' }],
  [
    'saveDialog',
    (h) => h.saveDialog({ defaultPath: 'a.mat' }),
    'plugin:dialog|save',
    { options: { defaultPath: 'a.mat' } },
  ],
  ['openDialog', (h) => h.openDialog({ directory: true }), 'plugin:dialog|open', { options: { directory: true } }],
  ['writeTextExport', (h) => h.writeTextExport('/f', 'x'), 'write_text_export', { path: '/f', contents: 'x' }],
  ['peerHost', (h) => h.peerHost(null), 'peer_host', { port: null }],
  ['peerJoin', (h) => h.peerJoin('10.0.0.1:4'), 'peer_join', { address: '10.0.0.1:4' }],
  ['peerSend of one line', (h) => h.peerSend('a'), 'peer_send', { line: 'a' }],
  ['peerSend of a list of one', (h) => h.peerSend(['a']), 'peer_send', { line: 'a' }],
  ['peerSend of several', (h) => h.peerSend(['a', 'b']), 'peer_send', { lines: ['a', 'b'] }],
  ['peerDisconnect', (h) => h.peerDisconnect(), 'peer_disconnect', undefined],
];

// The names the host answers: its dispatcher's registrations and the shell's plugin commands.
const hostSources = import.meta.glob<string>('../../src/**/*.cpp', { query: '?raw', import: 'default', eager: true });
const registered = new Set(
  Object.values(hostSources).flatMap((text) =>
    [...text.matchAll(/\.add\("([^"]+)"/g), ...text.matchAll(/name == "(plugin:[^"]+)"/g)].map((m) => m[1]),
  ),
);

describe('the typed host', () => {
  it.each(CASES)('%s sends its command with its arguments', async (_name, call, command, args) => {
    const host = scriptedHost({}, { unscripted: () => null, engine: undefined });
    await call(host);
    expect(host.calls).toEqual([{ command, args }]);
  });

  it('sends only names the host registers', () => {
    expect(registered.size).toBeGreaterThan(30);
    expect([...new Set(CASES.map((c) => c[2]))].filter((name) => !registered.has(name))).toEqual([]);
  });

  it.each([
    ["the shell's error text", 'the store is not running', new HostError('refused', 'the store is not running')],
    ['an error on the way', new TypeError('Failed to fetch'), new HostError('transport', 'Failed to fetch')],
    ['a HostError as it is', new HostError('transport', 'engine transport x: HTTP 502'), null],
  ] as const)('a failure of the wire becomes one HostError: %s', async (_name, failure, expected) => {
    const host = createHost({
      insideShell: () => true,
      command: () => Promise.reject(failure),
      engine: () => Promise.reject(failure),
      listen: async () => () => {},
    });
    for (const attempt of [host.accountState(), host.listEngines()]) {
      const caught = await attempt.catch((e: unknown) => e);
      expect(caught).toBeInstanceOf(HostError);
      expect(caught).toEqual(expected ?? failure);
      expect([(caught as HostError).code, String(caught)]).toEqual([
        (expected ?? (failure as HostError)).code,
        (expected ?? (failure as HostError)).message,
      ]);
    }
  });

  it('hands each event payload to its listeners until they stop', async () => {
    const host = scriptedHost();
    const seen: string[] = [];
    const stop = await host.listen('peer:message', (p) => seen.push(p.line));
    expect(host.emit('peer:message', { line: 'one' })).toBe(1);
    stop();
    expect(host.emit('peer:message', { line: 'two' })).toBe(0);
    expect(seen).toEqual(['one']);
  });
});
