import type { FunctionComponent, JSX } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeDesktopCommand, invokeGuarded } from '../bridge';
import { guardDesktopOverview } from '../bridge/guards/overview';
import { applyTheme, BrandMark, nextTheme, storeTheme, themeLabel, type Theme } from '../shared';
import { isDaemonAbsent } from '../shared/daemonAbsent';
import type { NoticeTone } from '../panels/bodyTypes';
import {
  ActivityIcon,
  BellIcon,
  CloudIcon,
  FolderGitIcon,
  KeyIcon,
  MonitorCogIcon,
  MoonIcon,
  RefreshIcon,
  RobotIcon,
  ShieldCheckIcon,
  SpinnerIcon,
  SunIcon,
  SunMoonIcon,
} from '../shared/icons';
import { useDaemonEvents } from '../panels/overview/liveEvents';
import { receiveDeepLinks } from './deepLinks';
import type { ParsedDeepLink } from './deepLinkParsers';
import { NativeAlertsPanel } from '../panels/workspace/NativeAlertsPanel';
import { renderFrames, SECTION_FRAMES, WORKSPACE_FRAMES_BEFORE_ALERTS } from '../panels/frames';
import { updateCloudAccess } from '../panels/sync/cloudAccessState';
import {
  appendAlertHistory,
  clearAlertHistory,
  overviewAlertCandidate,
  readAlertHistory,
  readAlertPolicy,
  readAlertsEnabled,
  storeAlertPolicy,
  storeAlertsEnabled,
  type AlertCandidate,
  type AlertHistoryEntry,
  type AlertPolicy,
} from './alerts';
import { FirstRunGuide, shouldShowFirstRunGuide, type CliInstallReport } from './FirstRunGuide';
import { NoticeBanner } from './NoticeBanner';
import type { PaletteEntry } from './palette-entries';
import { browserPreviewOverview } from './preview';
import { PaletteTrigger, scrollToHeading, SearchPalette, SectionJump } from './SearchPalette';
import { SECTION_JUMP_TITLES, SECTIONS, sectionTitle, type SectionEntry, type SectionKey } from './sections';
import { StatusStrip } from './StatusStrip';
import { browserStore, readAutoRefresh, readStoredRoot, STORAGE_KEYS, writeText } from './storage';
import { trayStatusInput } from './tray';

type Rec = Record<string, unknown>;

export const LIVE_REFRESH_MS = 15000;

const LINK_SECTIONS: Record<ParsedDeepLink['kind'], SectionKey> = {
  authCallback: 'sync',
  remoteCommandResults: 'agents',
  providerRun: 'sync',
  providerRunReplay: 'sync',
  manifestRisk: 'workspace',
  workspaceReplay: 'sync',
  pinPackageManager: 'workspace',
};
export const NOTICE_MS = 4200;

function railIcon(icon: SectionEntry['icon']): JSX.Element {
  switch (icon) {
    case 'monitor':
      return <MonitorCogIcon size={17} />;
    case 'folder':
      return <FolderGitIcon size={17} />;
    case 'key':
      return <KeyIcon size={17} />;
    case 'robot':
      return <RobotIcon size={17} />;
    default:
      return <CloudIcon size={17} />;
  }
}

function themeIcon(theme: Theme): JSX.Element {
  if (theme === 'light') return <SunIcon size={16} />;
  if (theme === 'dark') return <MoonIcon size={16} />;
  return <SunMoonIcon size={16} />;
}

type ActionPanelType = FunctionComponent<{ overview: Rec | null }>;

interface ShellError {
  source: string;
  text: string;
}

export function AppShell({ initialTheme }: { initialTheme: Theme }): JSX.Element {
  const store = browserStore();
  const [section, setSection] = useState<SectionKey>('workspace');
  const [overview, setOverview] = useState<Rec | null>(null);
  const [rootText, setRootText] = useState(() => readStoredRoot(store));
  const [folderPicking, setFolderPicking] = useState(false);
  const [loading, setLoading] = useState(true);
  const [backgroundRefreshing, setBackgroundRefreshing] = useState(false);
  const [liveRefresh, setLiveRefresh] = useState(() => readAutoRefresh(store));
  const [theme, setTheme] = useState<Theme>(initialTheme);
  // One error at a time, owned by what raised it: the overview load, a panel (its title), the
  // alerts controls or a link. It stays until dismissed or until its owner succeeds.
  const [shellError, setShellError] = useState<ShellError | null>(null);
  const error = shellError?.text ?? null;
  const raise = useCallback((source: string, raised: string | null) => {
    // A missing daemon is said calmly by the panels that need it, not in the banner.
    const text = isDaemonAbsent(raised) ? null : raised;
    setShellError((current) => {
      if (text !== null) return { source, text };
      return current?.source === source ? null : current;
    });
  }, []);
  const setError = (text: string | null) => raise('shell', text);
  const [notice, setNoticeText] = useState<string | null>(null);
  const [noticeTone, setNoticeTone] = useState<NoticeTone>('ok');
  const setNotice = (text: string | null, tone: NoticeTone = 'ok') => {
    setNoticeTone(tone);
    setNoticeText(text);
  };
  const [paletteOpen, setPaletteOpen] = useState(false);
  // Project health, hydration plan and access profiles are handed to panels that come later.
  const [, setProjectHealth] = useState<Rec | null>(null);
  const [, setHydrationPlan] = useState<Rec | null>(null);
  const [, setAccessProfiles] = useState<Rec | null>(null);

  const [alertsEnabled, setAlertsEnabled] = useState(() => readAlertsEnabled(store));
  const [alertBusy, setAlertBusy] = useState(false);
  const [notificationStatus, setNotificationStatus] = useState<Rec | null>(null);
  const [alertPolicy, setAlertPolicy] = useState<AlertPolicy>(() => readAlertPolicy(store));
  const [alertHistory, setAlertHistory] = useState<AlertHistoryEntry[]>(() => readAlertHistory(store));
  const [notificationPreflight, setNotificationPreflight] = useState<Rec | null>(null);
  const [preflightBusy, setPreflightBusy] = useState(false);
  const lastDedupeKey = useRef<string | null>(null);
  const [ActionPanel, setActionPanel] = useState<ActionPanelType | null>(null);

  // The root the page works on: the last one the user applied (Refresh, Enter, the folder
  // picker) or the stored one. Live refreshes load this, never the half-typed box.
  const appliedRoot = useRef<string | null>(rootText.trim() === '' ? null : rootText.trim());
  // Whether the user typed in the box since it was last applied: only then is it left alone
  // when an answer comes back (a suggestion or an old root in it is replaced).
  const boxEdited = useRef(false);

  // Handlers read the latest values through refs so timers and listeners never act on stale state.
  const latest = useRef({ rootText, overview, alertsEnabled, alertPolicy });
  latest.current = { rootText, overview, alertsEnabled, alertPolicy };

  const nativeAvailable = hasNativeBridge();
  const currentRoot = (): string | null => {
    const loaded = latest.current.overview?.root;
    if (typeof loaded === 'string') return loaded;
    const typed = latest.current.rootText.trim();
    return typed === '' ? null : typed;
  };

  // The notice clears itself; a new text restarts the wait.
  useEffect(() => {
    if (!notice) return undefined;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const turnAlertsOff = useCallback(() => {
    setAlertsEnabled(false);
    storeAlertsEnabled(store, false);
    lastDedupeKey.current = null;
  }, [store]);

  const readNotificationStatus = useCallback(async (requestPermission: boolean): Promise<Rec | null> => {
    if (!hasNativeBridge()) return null;
    const status = await invokeGuarded<Rec>('get_desktop_notification_status', {
      input: { request_permission: requestPermission, file_contents_returned: false, secret_values_returned: false },
    });
    setNotificationStatus(status);
    return status;
  }, []);

  const sendAlert = useCallback(
    async (candidate: AlertCandidate | null) => {
      if (!candidate || !latest.current.alertsEnabled || !hasNativeBridge()) return;
      if (candidate.dedupe_key === lastDedupeKey.current) return;
      const result = await invokeGuarded<Rec>('send_desktop_notification', { input: candidate });
      setAlertHistory(appendAlertHistory(store, result, new Date()));
      setNotificationStatus({
        available: true,
        permission_state: result.permission_state,
        permission_granted: result.permission_granted,
        permission_requested: result.permission_requested,
        notification_sent: result.sent,
        skipped_reason: result.skipped_reason,
        token_path_returned: result.token_path_returned,
        token_value_returned: result.token_value_returned,
        raw_event_returned: result.raw_event_returned,
        detail_json_returned: result.detail_json_returned,
        file_contents_returned: result.file_contents_returned,
        secret_values_returned: result.secret_values_returned,
      });
      if (result.permission_granted !== true) {
        turnAlertsOff();
        return;
      }
      if (result.sent === true && typeof result.dedupe_key === 'string') lastDedupeKey.current = result.dedupe_key;
    },
    [store, turnAlertsOff],
  );

  const loadAccessProfiles = useCallback(async (root?: string | null) => {
    if (!hasNativeBridge()) return;
    try {
      const profiles = await invokeGuarded<Rec>('list_cloud_access_profiles', { root: root ?? currentRoot() });
      setAccessProfiles(profiles);
      // Panels read the saved profiles from the shared hosted-access state.
      updateCloudAccess({ profiles });
    } catch (caught) {
      raise('access profiles', errorText(caught));
    }
  }, []);

  const refreshWorkspace = useCallback(
    async ({ background = false, reloadAccessProfiles }: { background?: boolean; reloadAccessProfiles?: boolean } = {}) => {
      const reloadProfiles = reloadAccessProfiles ?? !background;
      if (background) setBackgroundRefreshing(true);
      else setLoading(true);
      const boxText = latest.current.rootText.trim();
      if (!background) {
        appliedRoot.current = boxText === '' ? null : boxText;
        boxEdited.current = false;
      }
      const requested = appliedRoot.current;
      try {
        const native = hasNativeBridge();
        const next = native
          ? await invokeDesktopCommand<Rec>('get_desktop_overview', { root: requested })
          : browserPreviewOverview(requested);
        guardDesktopOverview(next);
        setOverview(next);
        latest.current.overview = next;
        raise('overview', null);
        const root = typeof next.root === 'string' ? next.root : '';
        if (appliedRoot.current === requested) appliedRoot.current = root === '' ? null : root;
        // The box shows the loaded root unless the user is typing in it.
        if (!boxEdited.current) {
          setRootText(root);
          latest.current.rootText = root;
        }
        writeText(store, STORAGE_KEYS.root, root);

        if (native) {
          const loadProject = async (command: string, input: Rec, keep: (value: Rec | null) => void) => {
            try {
              keep(await invokeGuarded<Rec>(command, { root, input }));
            } catch (caught) {
              keep(null);
              if (caught instanceof Error && caught.message.includes('exposed')) throw caught;
            }
          };
          // Both read the daemon: without a healthy answer to its probe they would only wait.
          const daemon = next.daemon as Rec | null | undefined;
          if (daemon?.healthy === true) {
            await loadProject('get_desktop_project_health', { fetch: false }, setProjectHealth);
            await loadProject('get_desktop_project_hydration_plan', { all: false, limit: 100 }, setHydrationPlan);
          } else {
            setProjectHealth(null);
            setHydrationPlan(null);
          }
          void invokeGuarded('update_desktop_tray_status', { input: trayStatusInput(next) }).catch(() => undefined);
          if (background) {
            const candidate = overviewAlertCandidate(next, latest.current.alertPolicy, new Date());
            void sendAlert(candidate).catch(() => undefined);
          }
          if (reloadProfiles) void loadAccessProfiles(root);
        } else {
          setProjectHealth(null);
          setHydrationPlan(null);
        }
      } catch (caught) {
        raise('overview', errorText(caught));
      } finally {
        if (background) setBackgroundRefreshing(false);
        else setLoading(false);
      }
    },
    [store, sendAlert, loadAccessProfiles],
  );

  // Links open the section of the panel they fill.
  useEffect(
    () =>
      receiveDeepLinks({
        clearError: () => raise('link', null),
        fail: (text) => raise('link', text),
        show: (kind) => setSection(LINK_SECTIONS[kind]),
        notify: (text) => setNotice(text),
        root: () => currentRoot(),
      }),
    [],
  );

  const liveEvents = useDaemonEvents(overview, liveRefresh, () =>
    refreshWorkspace({ background: true, reloadAccessProfiles: false }),
  );

  // Start of the UI: every step starts at once, none waits for another.
  useEffect(() => {
    if (latest.current.rootText.trim() === '' && hasNativeBridge()) {
      invokeDesktopCommand<string | null>('suggest_desktop_workspace_root')
        .then((suggested) => {
          if (
            typeof suggested === 'string' &&
            suggested !== '' &&
            latest.current.rootText.trim() === '' &&
            !boxEdited.current &&
            !latest.current.overview
          ) {
            setRootText(suggested);
          }
        })
        .catch(() => undefined);
    }
    void refreshWorkspace({ reloadAccessProfiles: true });
    readNotificationStatus(false).catch(() => undefined);
  }, []);

  useEffect(() => {
    if (!liveRefresh) return undefined;
    const timer = setInterval(() => void refreshWorkspace({ background: true }), LIVE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [liveRefresh, refreshWorkspace]);

  // Ctrl+K or Cmd+K toggles the palette anywhere, also from inside a text field.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        setPaletteOpen((open) => !open);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // The Next Actions panel lives in its own module, loaded on first display.
  useEffect(() => {
    if (section !== 'workspace' || ActionPanel) return;
    let alive = true;
    import('../panels/workspace/ActionPanel')
      .then((module) => {
        if (alive) setActionPanel(() => module.ActionPanel);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [section, ActionPanel]);

  const openSection = (key: SectionKey) => {
    setSection(key);
    window.scrollTo({ top: 0, behavior: 'auto' });
  };

  const openPaletteEntry = (entry: PaletteEntry) => {
    setSection(entry.section);
    if (entry.heading) {
      const heading = entry.heading;
      setTimeout(() => scrollToHeading(heading), 140);
    } else {
      window.scrollTo({ top: 0, behavior: 'auto' });
    }
  };

  const pickFolder = async () => {
    setFolderPicking(true);
    try {
      const picked = await invokeDesktopCommand<string | null>('pick_desktop_workspace_root');
      if (typeof picked === 'string' && picked !== '') {
        setRootText(picked);
        latest.current.rootText = picked;
        void refreshWorkspace();
      }
    } catch {
      // A dismissed or failed dialog changes nothing.
    } finally {
      setFolderPicking(false);
    }
  };

  const toggleLiveRefresh = () => {
    const next = !liveRefresh;
    setLiveRefresh(next);
    writeText(store, STORAGE_KEYS.autoRefresh, next ? 'true' : 'false');
    liveEvents.resetStreak();
  };

  const cycleTheme = () => {
    const next = nextTheme(theme);
    applyTheme(document.documentElement, next);
    try {
      storeTheme(store, next);
    } catch {
      // The theme still applies for this page.
    }
    setTheme(next);
  };

  const toggleNativeAlerts = async () => {
    if (!hasNativeBridge()) {
      setError('Native notifications require the desktop app.');
      return;
    }
    if (alertsEnabled) {
      turnAlertsOff();
      setNotice('Native alerts paused.');
      return;
    }
    setAlertBusy(true);
    setError(null);
    try {
      const status = await readNotificationStatus(true);
      if (status?.permission_granted === true) {
        setAlertsEnabled(true);
        storeAlertsEnabled(store, true);
        setNotice('Native alerts enabled.');
      } else {
        turnAlertsOff();
        setNotice('Native alerts need OS notification permission.');
      }
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setAlertBusy(false);
    }
  };

  const changeAlertPolicy = (policy: AlertPolicy) => {
    setAlertPolicy(storeAlertPolicy(store, policy));
    lastDedupeKey.current = null;
  };

  const runNotificationPreflight = async () => {
    if (!hasNativeBridge()) {
      setError('Notification preflight requires the desktop app.');
      return;
    }
    setPreflightBusy(true);
    setError(null);
    try {
      const result = await invokeGuarded<Rec>('get_desktop_notification_packaging_preflight');
      setNotificationPreflight(result);
      setNotice(
        result.ready_for_packaged_smoke === true
          ? 'Notification package preflight ready.'
          : 'Notification package preflight needs attention.',
      );
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setPreflightBusy(false);
    }
  };

  const installCli = () => invokeDesktopCommand<CliInstallReport>('install_cli_tool');

  const alertsTip = alertBusy
    ? 'Checking native alerts'
    : !nativeAvailable
      ? 'Native alerts require the desktop app'
      : alertsEnabled
        ? 'Pause native alerts'
        : 'Enable native alerts';

  const panels = (): JSX.Element[] => {
    const bodyProps = {
      overview,
      root: currentRoot(),
      refresh: () => void refreshWorkspace({ background: true }),
      notify: (text: string, tone?: NoticeTone) => setNotice(text, tone),
      fail: (text: string | null) => raise('panel', text),
      failAs: raise,
      alert: (make: (policy: unknown, time: Date) => AlertCandidate | null) =>
        void sendAlert(make(latest.current.alertPolicy, new Date())).catch(() => undefined),
    };
    if (section !== 'workspace') return renderFrames(SECTION_FRAMES[section], bodyProps);
    return [
      ...renderFrames(WORKSPACE_FRAMES_BEFORE_ALERTS, bodyProps),
      <NativeAlertsPanel
        key="Native Alerts"
        enabled={alertsEnabled}
        busy={alertBusy}
        status={notificationStatus}
        policy={alertPolicy}
        history={alertHistory}
        preflight={notificationPreflight}
        preflightBusy={preflightBusy}
        onToggleEnabled={() => void toggleNativeAlerts()}
        onPolicyChange={changeAlertPolicy}
        onClearHistory={() => setAlertHistory(clearAlertHistory(store))}
        onPreflight={() => void runNotificationPreflight()}
      />,
      ...(ActionPanel ? [<ActionPanel key="Next Actions" overview={overview} />] : []),
    ];
  };

  return (
    <div class="shell">
      <aside class="rail">
        <div class="brand" aria-label="Larkspan by Dunmoray">
          <BrandMark />
          <div>
            <strong>Larkspan</strong>
            <span>Dunmoray</span>
          </div>
        </div>
        <nav class="rail-nav" aria-label="Primary">
          {SECTIONS.map((entry) => (
            <button
              type="button"
              key={entry.key}
              class={entry.key === section ? 'rail-button active' : 'rail-button'}
              aria-label={`Open ${entry.label}`}
              onClick={() => openSection(entry.key)}
            >
              {railIcon(entry.icon)}
              <span>{entry.label}</span>
            </button>
          ))}
        </nav>
        <div class="rail-footer">
          <ShieldCheckIcon size={14} />
          <span>No secrets or file contents in this view</span>
        </div>
      </aside>
      <main class="workspace">
        <header class="topbar">
          <div>
            <p class="eyebrow">Local control center</p>
            <h1>{sectionTitle(section)}</h1>
          </div>
          <div class="root-picker">
            <FolderGitIcon size={16} />
            <input
              type="text"
              aria-label="Workspace root"
              placeholder="Folder that holds your projects"
              value={rootText}
              onInput={(event) => {
                boxEdited.current = true;
                setRootText((event.currentTarget as HTMLInputElement).value);
              }}
              onKeyDown={(event) => {
                if (event.key === 'Enter') {
                  latest.current.rootText = (event.currentTarget as HTMLInputElement).value;
                  void refreshWorkspace();
                }
              }}
            />
            {nativeAvailable ? (
              <button
                type="button"
                class="icon-button"
                data-tip="Choose your code folder"
                aria-label="Choose your code folder"
                disabled={folderPicking}
                onClick={() => void pickFolder()}
              >
                {folderPicking ? <SpinnerIcon size={16} class="spin" /> : <FolderGitIcon size={16} />}
              </button>
            ) : null}
            <PaletteTrigger onOpen={() => setPaletteOpen(true)} />
            <button
              type="button"
              class={liveRefresh ? 'icon-button active' : 'icon-button'}
              aria-pressed={liveRefresh}
              data-tip={liveRefresh ? 'Pause live refresh' : 'Resume live refresh'}
              aria-label={liveRefresh ? 'Pause live refresh' : 'Resume live refresh'}
              onClick={toggleLiveRefresh}
            >
              {backgroundRefreshing ? <SpinnerIcon size={16} class="spin" /> : <ActivityIcon size={16} />}
            </button>
            <button
              type="button"
              class={alertsEnabled ? 'icon-button active' : 'icon-button'}
              aria-pressed={alertsEnabled}
              data-tip={alertsTip}
              aria-label={alertsTip}
              disabled={alertBusy}
              onClick={() => {
                if (!nativeAvailable) return;
                void toggleNativeAlerts();
              }}
            >
              {alertBusy ? <SpinnerIcon size={16} class="spin" /> : <BellIcon size={16} />}
            </button>
            <button
              type="button"
              class="icon-button"
              data-tip={themeLabel(theme)}
              aria-label={themeLabel(theme)}
              onClick={cycleTheme}
            >
              {themeIcon(theme)}
            </button>
            <button
              type="button"
              class="icon-button"
              data-tip="Refresh"
              aria-label="Refresh"
              disabled={loading}
              onClick={() => void refreshWorkspace()}
            >
              {loading ? <SpinnerIcon size={16} class="spin" /> : <RefreshIcon size={16} />}
            </button>
          </div>
        </header>
        <NoticeBanner error={error} notice={notice} tone={noticeTone} onDismiss={() => setShellError(null)} />
        <SearchPalette open={paletteOpen} onClose={() => setPaletteOpen(false)} onSelect={openPaletteEntry} />
        <SectionJump sections={SECTION_JUMP_TITLES[section]} onJump={scrollToHeading} />
        {shouldShowFirstRunGuide(section, overview) ? <FirstRunGuide onInstall={installCli} /> : null}
        <StatusStrip
          overview={overview}
          loading={loading}
          eventPoll={liveEvents.eventState}
          eventPolling={liveEvents.polling}
          eventPollErrorStreak={liveEvents.streak}
          notificationsEnabled={alertsEnabled}
          notificationStatus={notificationStatus}
          notificationBusy={alertBusy}
          nativeAvailable={nativeAvailable}
        />
        <section class="content-grid">{panels()}</section>
      </main>
    </div>
  );
}
