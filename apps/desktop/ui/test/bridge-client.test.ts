import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  errorText,
  getCurrentDeepLinks,
  hasNativeBridge,
  invokeDesktopCommand,
  listenDesktopEvent,
  onDeepLinkUrls,
  openExternalUrl,
} from '../src/bridge/client';
import { invokeGuarded } from '../src/bridge';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

afterEach(() => removeFakeBridge());

describe('bridge client', () => {
  it('sees the bridge only when the injected object has invoke', () => {
    expect(hasNativeBridge()).toBe(false);
    expect(hasNativeBridge({ __LARKSPAN_BRIDGE__: { listen() {} } } as never)).toBe(false);
    installFakeBridge({});
    expect(hasNativeBridge()).toBe(true);
  });

  it('sends one JSON object per call, leaving out undefined and keeping null', async () => {
    const bridge = installFakeBridge({ get_provider_hydration_job: { job_id: 7 }, install_cli_tool: {} });
    const reply = await invokeDesktopCommand('get_provider_hydration_job', {
      root: null,
      jobId: 7,
      input: { after_id: 3, skipped: undefined },
      dryRun: undefined,
    });
    expect(reply).toEqual({ job_id: 7 });
    expect(bridge.calls).toEqual([
      { name: 'get_provider_hydration_job', args: { root: null, jobId: 7, input: { after_id: 3 } } },
    ]);
    expect(bridge.rawArgs[0]).toBe('{"root":null,"jobId":7,"input":{"after_id":3}}');
    await invokeDesktopCommand('install_cli_tool');
    expect(bridge.rawArgs[1]).toBe('{}');
  });

  it('reads bare string and null replies', async () => {
    installFakeBridge({ suggest_desktop_workspace_root: '/work/code', pick_desktop_workspace_root: null });
    expect(await invokeDesktopCommand('suggest_desktop_workspace_root')).toBe('/work/code');
    expect(await invokeDesktopCommand('pick_desktop_workspace_root')).toBeNull();
  });

  it('passes the backend error string through verbatim', async () => {
    const bridge = installFakeBridge({});
    bridge.fail('hydrate_desktop_project', 'project path is outside the workspace root');
    const failure = await invokeDesktopCommand('hydrate_desktop_project').catch((caught: unknown) => caught);
    expect(failure).toBe('project path is outside the workspace root');
    expect(errorText(failure)).toBe('project path is outside the workspace root');
    expect(errorText(new Error('guard said no'))).toBe('guard said no');
    expect(errorText(42)).toBe('42');
  });

  it('rejects without a bridge instead of reaching anything', async () => {
    await expect(invokeDesktopCommand('install_cli_tool')).rejects.toThrow('install_cli_tool');
  });

  it('runs the response guard before handing the result out', async () => {
    installFakeBridge({ list_secret_leases: { leases: [], secret_values_returned: true } });
    await expect(invokeGuarded('list_secret_leases')).rejects.toThrow(
      'Secret lease response included sensitive fields; refusing to render',
    );
  });

  it('listens, delivers payloads and stops after unlisten', async () => {
    const bridge = installFakeBridge({});
    const seen: unknown[] = [];
    const unlisten = await listenDesktopEvent('larkspan-daemon-events', (event) => seen.push(event.payload));
    bridge.emit('larkspan-daemon-events', { event_count: 2 });
    unlisten();
    bridge.emit('larkspan-daemon-events', { event_count: 3 });
    expect(seen).toEqual([{ event_count: 2 }]);
    expect(bridge.listenerCount('larkspan-daemon-events')).toBe(0);
  });

  it('reads deep links and opens URLs through the plugin operations', async () => {
    const bridge = installFakeBridge({
      'plugin:deep-link|get_current': ['larkspan://workspace/replay?x=1', 5],
      'plugin:opener|open_url': null,
    });
    expect(await getCurrentDeepLinks()).toEqual(['larkspan://workspace/replay?x=1']);
    const urls = vi.fn();
    await onDeepLinkUrls(urls);
    bridge.emit('deep-link://new-url', ['larkspan://auth/callback?code=abc']);
    expect(urls).toHaveBeenCalledWith(['larkspan://auth/callback?code=abc']);
    await openExternalUrl('https://auth.example.test/authorize?state=s1');
    expect(bridge.calls.at(-1)).toEqual({
      name: 'plugin:opener|open_url',
      args: { url: 'https://auth.example.test/authorize?state=s1' },
    });
  });
});
