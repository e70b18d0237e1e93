// The ZorvelFS panel: adapter preflight, then the Linux FUSE and native operation queue
// areas. Backend and guard texts are rendered as text nodes only.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { DAEMON_EVENTS, hasNativeBridge, listenDesktopEvent, type Unlisten } from '../../bridge';
import { guardDaemonEventPayload } from '../../bridge/guards/overview';
import { Badge, MiniStat } from '../../shared';
import { DaemonFailureNote, isDaemonFailure } from '../../shared/daemonAbsent';
import { SpinnerIcon } from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import { LinuxFuseArea } from './LinuxFuseArea';
import { MacosArea } from './MacosArea';
import { NativeQueueArea } from './NativeQueueArea';
import { WindowsArea } from './WindowsArea';
import { loadMounts, onDaemonEvents, runPreflight, type PanelContext } from './zorvelfsActions';
import { adapterLabel, list, num, subscribeZorvelFs, updateZorvelFs, zorvelFsState, type Rec, type ZorvelFsState } from './zorvelfsModel';
import { OutsideText } from '../../shared/outsideText';

type AreaPlatform = 'linux' | 'macos' | 'windows';
const AREA_PLATFORMS: AreaPlatform[] = ['linux', 'macos', 'windows'];
const PLATFORM_AREA_NAMES: Record<AreaPlatform, string> = {
  linux: 'Linux FUSE',
  macos: 'macOS File Provider',
  windows: 'Windows Cloud Files',
};

// The platform whose area leads: the preflight's word for this machine, else the browser's.
export function areaPlatform(preflight: Rec | null): AreaPlatform {
  const said = String(preflight?.current_platform ?? '').toLowerCase();
  if (said === 'linux' || said === 'macos' || said === 'windows') return said;
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  if (/Mac OS X|Macintosh/.test(agent)) return 'macos';
  if (/Windows/.test(agent)) return 'windows';
  return 'linux';
}

// The root the handled event id belongs to.
let lastRoot: string | null = null;

export function useZorvelFsState(): ZorvelFsState {
  const [state, setState] = useState(zorvelFsState());
  useEffect(() => subscribeZorvelFs(() => setState(zorvelFsState())), []);
  return state;
}

export function ZorvelFsPanel({ root, notify, refresh, fail }: PanelBodyProps): JSX.Element {
  const s = useZorvelFsState();
  const native = hasNativeBridge();
  const ctx: PanelContext = { root, notify, refresh };
  // Errors go to the shell's banner line; a panel that mounts with none clears nothing.
  const shownError = useRef<string | null>(s.error);
  useEffect(() => {
    if (s.error === shownError.current) return;
    shownError.current = s.error;
    // A daemon failure is said in this panel, by its kind; any other goes to the banner.
    fail(isDaemonFailure(s.error) ? null : s.error);
  }, [s.error]);
  // The daemon-event batches the shell's subscription pushes; a new root starts afresh.
  useEffect(() => {
    if (root === lastRoot) return;
    lastRoot = root;
    updateZorvelFs({ lastVfsEventId: null });
  }, [root]);
  useEffect(() => {
    if (!native) return undefined;
    let unlisten: Unlisten | null = null;
    let torn = false;
    void listenDesktopEvent<unknown>(DAEMON_EVENTS, ({ payload }) => {
      try {
        guardDaemonEventPayload(payload);
      } catch {
        return;
      }
      const batch = (payload as Rec | null)?.result;
      if (batch && typeof batch === 'object') void onDaemonEvents(ctx, batch as Rec);
    }).then((stop) => {
      if (torn) stop();
      else unlisten = stop;
    });
    return () => {
      torn = true;
      unlisten?.();
    };
  }, [native, root]);
  const preflight = s.preflight;
  const adapters = list(preflight?.adapters);
  // This machine's area first; the other platforms' areas fold away.
  const platform = areaPlatform(preflight);
  const others = AREA_PLATFORMS.filter((p) => p !== platform);
  const areas: Record<AreaPlatform, JSX.Element> = {
    linux: <LinuxFuseArea key="linux" s={s} ctx={ctx} native={native} />,
    macos: <MacosArea key="macos" s={s} ctx={ctx} native={native} />,
    windows: <WindowsArea key="windows" s={s} ctx={ctx} native={native} />,
  };
  return (
    <div class="zorvelfs-body stack">
      <div class="toggle-row">
        <button
          type="button"
          class="small-action primary"
          disabled={s.preflightBusy || !native}
          onClick={() => void runPreflight(ctx)}
        >
          {s.preflightBusy ? <SpinnerIcon size={14} class="spin" /> : null}
          Preflight
        </button>
        <button
          type="button"
          class="small-action"
          disabled={s.mountBusy !== null || !native}
          onClick={() => void loadMounts(ctx)}
        >
          {s.mountBusy === 'list' ? <SpinnerIcon size={14} class="spin" /> : null}
          Mounts
        </button>
        <span class="quiet zorvelfs-platform">{preflight ? String(preflight.current_platform) : 'not checked'}</span>
      </div>
      <div class="mini-grid zorvelfs-preflight-stats">
        <MiniStat label="Adapters" value={num(preflight?.adapter_count)} />
        <MiniStat label="Ready" value={num(preflight?.ready_count)} />
        <MiniStat label="Blockers" value={num(preflight?.blocker_count)} />
        <MiniStat label="Warnings" value={num(preflight?.warning_count)} />
      </div>
      {!native ? <p class="quiet">Open the Larkspan desktop app to check ZorvelFS on this machine.</p> : null}
      {preflight ? (
        <ul class="stack zorvelfs-adapters" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
          {adapters.map((row) => (
            <li key={String(row.adapter)} class="zorvelfs-adapter" data-adapter={String(row.adapter)}>
              <strong>{adapterLabel(row.adapter)}</strong> <span class="quiet"><OutsideText text={String(row.platform_probe_status)} /></span>
              <span class="row-badges">
                <span class="badge"><OutsideText text={String(row.adapter_platform)} /></span>
                <Badge
                  good={row.ready_for_native_registration === true}
                  label={row.ready_for_native_registration === true ? 'ready' : 'blocked'}
                />
              </span>
            </li>
          ))}
        </ul>
      ) : native ? (
        <p class="quiet">No native preflight yet.</p>
      ) : null}
      <DaemonFailureNote gives="Mounts, read hydration and native operations" text={s.error} />
      {areas[platform]}
      <details class="zorvelfs-other-platforms">
        <summary>{`Other platforms: ${others.map((p) => PLATFORM_AREA_NAMES[p]).join(', ')} (plans only on this machine)`}</summary>
        <div class="stack">{others.map((p) => areas[p])}</div>
      </details>
      <NativeQueueArea s={s} ctx={ctx} native={native} />
    </div>
  );
}
