import type { FunctionComponent, JSX } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeDesktopCommand, invokeGuarded } from '../bridge';
import { guardDesktopOverview } from '../bridge/guards/overview';
import { applyTheme, nextTheme, storeTheme, type Theme } from '../shared';
import { isDaemonAbsent } from '../shared/daemonAbsent';
import type { NoticeTone } from '../panels/bodyTypes';
import { useDaemonEvents } from '../panels/overview/liveEvents';
import { receiveDeepLinks } from './deepLinks';
import type { ParsedDeepLink } from './deepLinkParsers';
import { NativeAlertsPanel } from '../panels/workspace/NativeAlertsPanel';
import { renderFrames, SECTION_FRAMES, SECTION_PANEL_TITLES, WORKSPACE_FRAMES_BEFORE_ALERTS } from '../panels/frames';
import { loadSectionBodies, prefetchSectionBodies } from '../panels/sectionBodies';
import { updateCloudAccess } from '../panels/sync/cloudAccessState';
import { overviewAlertCandidate, type AlertCandidate } from './alerts';
import { FirstRunGuide, rootFieldProblem, rootUnchosen, shouldShowFirstRunGuide, type CliInstallReport } from './FirstRunGuide';
import { NoticeBanner } from './NoticeBanner';
import type { PaletteEntry } from './palette-entries';
import { browserPreviewOverview } from './preview';
import { scrollToHeading, SearchPalette, SectionJump } from './SearchPalette';
import type { SectionKey } from './sections';
import { Rail } from './Rail';
import { StatusStrip } from './StatusStrip';
import { Topbar } from './Topbar';
import { useNativeAlerts } from './useNativeAlerts';
import { afterFirstPaint, afterPageLoad } from './afterLoad';
import { browserStore, readAutoRefresh, readStoredRoot, STORAGE_KEYS, writeText } from './storage';
import { trayStatusInput } from './tray';
import { indexIfEmpty } from './projectIndex';
import { focusTarget, headingFor, keepFocusInPanels } from './focus';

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

type ActionPanelType = FunctionComponent<{ overview: Rec | null }>;

interface ShellError {
  source: string;
  text: string;
}

// The paths of the overview's indexed projects.
function projectPaths(overview: Rec | null): string[] {
  const rows = ((overview?.projects ?? {}) as Rec).projects;
  return Array.isArray(rows) ? rows.map((row) => (row as Rec)?.path).filter((path): path is string => typeof path === 'string') : [];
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
  // The root box's own refusal (a folder that does not exist): said under the box and in the
  // first-run guide, never in the banner; it clears when a root loads.
  const [rootProblem, setRootProblem] = useState<string | null>(null);
  // Whether the last overview read failed: the tiles then say so, not the older figures.
  const [overviewUnread, setOverviewUnread] = useState(false);
  // No workspace folder is chosen yet (a first start): the guide greets, nothing is an error.
  const [unchosen, setUnchosen] = useState(false);
  const [suggestedRoot, setSuggestedRoot] = useState<string | null>(null);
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

  const alerts = useNativeAlerts(store, setError, setNotice);
  const [ActionPanel, setActionPanel] = useState<ActionPanelType | null>(null);

  // The root the page works on: the last one the user applied (Refresh, Enter, the folder
  // picker) or the stored one. Live refreshes load this, never the half-typed box.
  const appliedRoot = useRef<string | null>(rootText.trim() === '' ? null : rootText.trim());
  // Whether the user typed in the box since it was last applied: only then is it left alone
  // when an answer comes back (a suggestion or an old root in it is replaced).
  const boxEdited = useRef(false);

  // Handlers read the latest values through refs so timers and listeners never act on stale state.
  const latest = useRef({ rootText, overview });
  latest.current = { rootText, overview };

  const nativeAvailable = hasNativeBridge();
  const currentRoot = (): string | null => {
    const loaded = latest.current.overview?.root;
    if (typeof loaded === 'string') return loaded;
    const typed = latest.current.rootText.trim();
    return typed === '' ? null : typed;
  };

  // Focus that a busy or vanished button would drop on <body> goes to its panel's result.
  useEffect(() => keepFocusInPanels(), []);

  // The notice clears itself; a new text restarts the wait.
  useEffect(() => {
    if (!notice) return undefined;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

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
        setRootProblem(null);
        setOverviewUnread(false);
        setUnchosen(false);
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
          if (!background)
            indexIfEmpty(next, (reply) => {
              if (reply.indexed !== true) return;
              const n = Number(reply.project_count ?? 0);
              setNotice(`Indexed ${n} project${n === 1 ? '' : 's'} in this folder.`);
              void refreshWorkspace({ background: true });
            });
          void invokeGuarded('update_desktop_tray_status', { input: trayStatusInput(next) }).catch(() => undefined);
          if (background) {
            const candidate = overviewAlertCandidate(next, alerts.policyNow(), new Date());
            void alerts.send(candidate).catch(() => undefined);
          }
          if (reloadProfiles) void loadAccessProfiles(root);
        } else {
          setProjectHealth(null);
          setHydrationPlan(null);
        }
      } catch (caught) {
        const text = errorText(caught);
        const first = requested === null && rootUnchosen(text);
        const problem = first ? null : rootFieldProblem(text, requested);
        setUnchosen(first);
        setRootProblem(problem);
        setOverviewUnread(!first);
        raise('overview', problem || first ? null : text);
      } finally {
        if (background) setBackgroundRefreshing(false);
        else setLoading(false);
      }
    },
    [store, alerts.send, loadAccessProfiles],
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
          if (typeof suggested === 'string' && suggested !== '') setSuggestedRoot(suggested);
        })
        .catch(() => undefined);
    }
    void refreshWorkspace({ reloadAccessProfiles: true });
    alerts.readStatus(false).catch(() => undefined);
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

  // The other sections' panels come once the first view is on screen.
  useEffect(() => afterFirstPaint(prefetchSectionBodies), []);

  // The Next Actions panel lives in its own module, loaded on first display.
  useEffect(() => {
    if (section !== 'workspace' || ActionPanel) return;
    let alive = true;
    afterPageLoad(() => import('../panels/workspace/ActionPanel'))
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
      // Its panels may still be on the way: scrolled to once they are in place, as they move
      // the heading when they arrive.
      void loadSectionBodies(entry.section)
        .catch(() => undefined)
        .then(() => setTimeout(() => scrollToHeading(heading), 140));
    } else {
      window.scrollTo({ top: 0, behavior: 'auto' });
      setTimeout(() => focusTarget(headingFor(null)), 140);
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

  const installCli = () => invokeDesktopCommand<CliInstallReport>('install_cli_tool');

  const panels = (): JSX.Element[] => {
    const bodyProps = {
      overview,
      root: currentRoot(),
      refresh: () => void refreshWorkspace({ background: true }),
      notify: (text: string, tone?: NoticeTone) => setNotice(text, tone),
      // Framed panels say their failures themselves; this reaches only a body outside a frame.
      fail: (text: string | null) => raise('panel', text),
      alert: (make: (policy: unknown, time: Date) => AlertCandidate | null) =>
        void alerts.send(make(alerts.policyNow(), new Date())).catch(() => undefined),
    };
    if (section !== 'workspace') return renderFrames(SECTION_FRAMES[section], bodyProps);
    return [
      ...renderFrames(WORKSPACE_FRAMES_BEFORE_ALERTS, bodyProps),
      <NativeAlertsPanel
        key="Native Alerts"
        enabled={alerts.enabled}
        busy={alerts.busy}
        status={alerts.status}
        policy={alerts.policy}
        history={alerts.history}
        preflight={alerts.preflight}
        preflightBusy={alerts.preflightBusy}
        onToggleEnabled={(report) => void alerts.toggle(report)}
        onPolicyChange={alerts.changePolicy}
        onClearHistory={alerts.clearHistory}
        onPreflight={(report) => void alerts.runPreflight(report)}
      />,
      ...(ActionPanel ? [<ActionPanel key="Next Actions" overview={overview} />] : []),
    ];
  };

  return (
    <div class="shell">
      <Rail section={section} onOpen={openSection} />
      <main class="workspace">
        {/* The top bar and the shell's error stay on screen together: an error raised from the
            top bar (Refresh, the root) is seen wherever the page is scrolled. */}
        <div class="shell-top">
          <Topbar
            section={section}
            rootText={rootText}
            rootProblem={rootProblem}
            nativeAvailable={nativeAvailable}
            folderPicking={folderPicking}
            liveRefresh={liveRefresh}
            backgroundRefreshing={backgroundRefreshing}
            alertsEnabled={alerts.enabled}
            alertBusy={alerts.busy}
            alertsTip={alerts.tip}
            theme={theme}
            loading={loading}
            onRootInput={(text) => {
              boxEdited.current = true;
              setRootText(text);
            }}
            onRootEnter={(text) => {
              latest.current.rootText = text;
              void refreshWorkspace();
            }}
            onPickFolder={() => void pickFolder()}
            onOpenPalette={() => setPaletteOpen(true)}
            onToggleLiveRefresh={toggleLiveRefresh}
            onToggleAlerts={() => void alerts.toggle()}
            onCycleTheme={cycleTheme}
            onRefresh={() => void refreshWorkspace()}
          />
          <NoticeBanner error={error} notice={notice} tone={noticeTone} onDismiss={() => setShellError(null)} />
        </div>
        <SearchPalette open={paletteOpen} onClose={() => setPaletteOpen(false)} onSelect={openPaletteEntry} projects={projectPaths(overview)} />
        <SectionJump sections={SECTION_PANEL_TITLES[section]} onJump={scrollToHeading} />
        {shouldShowFirstRunGuide(section, overview, rootProblem, unchosen) ? (
          <FirstRunGuide
            onInstall={installCli}
            rootProblem={rootProblem}
            suggested={unchosen ? suggestedRoot : null}
            onUseSuggested={(folder) => {
              setRootText(folder);
              latest.current.rootText = folder;
              void refreshWorkspace();
            }}
          />
        ) : null}
        <StatusStrip
          overview={overview}
          overviewUnread={overviewUnread}
          rootUnchosen={unchosen}
          loading={loading}
          eventPoll={liveEvents.eventState}
          eventPolling={liveEvents.polling}
          eventPollErrorStreak={liveEvents.streak}
          notificationsEnabled={alerts.enabled}
          notificationStatus={alerts.status}
          notificationBusy={alerts.busy}
          nativeAvailable={nativeAvailable}
        />
        <section class="content-grid">{panels()}</section>
      </main>
    </div>
  );
}
