// Panel frames of every section, in render order.
import type { JSX, VNode } from 'preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { isDaemonAbsent } from '../shared/daemonAbsent';
import {
  ActivityIcon,
  BranchIcon,
  CheckCircleIcon,
  CloudIcon,
  DatabaseZapIcon,
  HardDriveDownIcon,
  KeyIcon,
  MonitorCogIcon,
  PackageCheckIcon,
  RefreshIcon,
  RobotIcon,
  ServerCogIcon,
  ShieldCheckIcon,
  SlidersIcon,
  TerminalIcon,
} from '../shared/icons';
import type { PanelBodies, PanelBodyProps } from './bodyTypes';
import { PanelFrame } from './PanelFrame';
import { loadSectionBodies, sectionBodiesNow } from './sectionBodies';
import type { SectionKey } from '../shell/sections';

interface FrameEntry {
  title: string;
  action: string;
  icon: () => VNode<{ size?: number }>;
  id?: string;
  wide?: string;
}

const frame = (title: string, action: string, icon: FrameEntry['icon'], extra: Partial<FrameEntry> = {}): FrameEntry => ({
  title,
  action,
  icon,
  ...extra,
});

export const WORKSPACE_FRAMES_BEFORE_ALERTS: FrameEntry[] = [
  frame('Machine Bootstrap', 'zorvel setup bootstrap --json', () => <TerminalIcon />),
  frame('Package Manager Pin', 'zorvel setup pin-package-manager', () => <SlidersIcon />),
  frame('Daemon Jobs', 'zorvel daemon jobs-summary --json', () => <ServerCogIcon />),
  frame('System', 'zorvel daemon info --check', () => <SlidersIcon />),
  frame('App updates', 'signed feed', () => <RefreshIcon />),
  frame('Release', 'cmake --build build --target larkspan-desktop', () => <PackageCheckIcon />),
];

export const SECTION_FRAMES: Record<'projects' | 'secrets' | 'agents' | 'sync', FrameEntry[]> = {
  projects: [
    frame('Projects', 'zorvel state index .', () => <BranchIcon />, { id: 'rail-section-projects', wide: 'span-2' }),
    // Its rows hold several repair groups each: the full width keeps it from becoming a tall
    // narrow column beside a short Setup Plan card.
    frame('Readiness', 'zorvel readiness overview --json', () => <CheckCircleIcon />, { wide: 'span-2' }),
    frame('Setup Plan', 'zorvel setup plan --json', () => <TerminalIcon />),
  ],
  secrets: [
    frame('Env Setup', 'zorvel env setup --json', () => <DatabaseZapIcon />, { wide: 'env-setup-panel' }),
    frame('Secret Access', 'zorvel env audit --json', () => <KeyIcon />, { id: 'rail-section-secrets' }),
    frame('Vault Recipients', 'zorvel cloud vault-recipients --json', () => <ShieldCheckIcon />, {
      wide: 'vault-recipient-panel',
    }),
  ],
  agents: [
    frame('Agent Inbox', 'zorvel agent inbox --json', () => <RobotIcon />, { id: 'rail-section-agents' }),
    frame('Remote Commands', 'zorvel cloud remote-command-inbox --json', () => <MonitorCogIcon />, {
      wide: 'transfer-panel',
    }),
  ],
  sync: [
    frame('Cloud Sync', 'zorvel sync configure / zorvel sync now', () => <CloudIcon />, {
      id: 'rail-section-sync',
      wide: 'cloud-sync-panel',
    }),
    frame('ZorvelFS', 'zorvel fs native-preflight --json', () => <HardDriveDownIcon />, { wide: 'zorvelfs-panel' }),
    frame('Cloud Activity', 'zorvel cloud events-list --json', () => <ActivityIcon />, {
      wide: 'transfer-panel cloud-activity-panel',
    }),
    frame('Transfers', 'zorvel cloud direct-transfer-list --json', () => <CloudIcon />, { wide: 'transfer-panel' }),
    frame('Device Join', 'zorvel cloud device-enroll --json', () => <MonitorCogIcon />, { wide: 'join-panel' }),
    frame('Workspace Replay', 'zorvel cloud apply --json', () => <HardDriveDownIcon />, { wide: 'replay-panel' }),
  ],
};

// The section of each framed panel: its body comes with that section's chunk.
const FRAME_SECTION = new Map<string, SectionKey>([
  ...WORKSPACE_FRAMES_BEFORE_ALERTS.map((f) => [f.title, 'workspace'] as const),
  ...(Object.entries(SECTION_FRAMES) as [SectionKey, FrameEntry[]][]).flatMap(([section, frames]) =>
    frames.map((f) => [f.title, section] as const),
  ),
]);

// A section's bodies, loading them on first use: null while they are on the way, 'failed'
// when the load failed (retry asks again).
function useSectionBodies(section: SectionKey): { bodies: PanelBodies | 'failed' | null; retry: () => void } {
  const [bodies, setBodies] = useState<PanelBodies | 'failed' | null>(() => sectionBodiesNow(section));
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    const ready = sectionBodiesNow(section);
    if (ready) {
      setBodies(ready);
      return undefined;
    }
    let alive = true;
    setBodies(null);
    loadSectionBodies(section).then(
      (loadedBodies) => alive && setBodies(loadedBodies),
      () => alive && setBodies('failed'),
    );
    return () => {
      alive = false;
    };
  }, [section, attempt]);
  return { bodies, retry: () => setAttempt((n) => n + 1) };
}

// What a frame shows while its section's panels are on the way, or when they did not load.
function BodyPending({ failed, onRetry }: { failed: boolean; onRetry: () => void }): JSX.Element {
  if (!failed)
    return (
      <p class="panel-body-pending" role="status" aria-busy="true">
        Loading this panel…
      </p>
    );
  return (
    <p class="panel-body-pending" role="status">
      This panel did not load.{' '}
      <button type="button" class="small-action" onClick={onRetry}>
        Try again
      </button>
    </p>
  );
}

// A panel and the failure of its own actions: said in the panel that acted, under its header,
// never in the shell's banner far above. A missing daemon is the panel's calm state instead.
function FramedPanel({ entry, props }: { entry: FrameEntry; props: PanelBodyProps }): JSX.Element {
  const { bodies, retry } = useSectionBodies(FRAME_SECTION.get(entry.title) ?? 'workspace');
  const [failure, setFailure] = useState<string | null>(null);
  const fail = useCallback((text: string | null) => setFailure(isDaemonAbsent(text) ? null : text), []);
  const Body = bodies && bodies !== 'failed' ? bodies[entry.title] : undefined;
  return (
    <PanelFrame
      icon={entry.icon()}
      title={entry.title}
      action={entry.action}
      id={entry.id}
      wide={entry.wide}
      failure={failure}
      onDismissFailure={() => setFailure(null)}
    >
      {bodies === null || bodies === 'failed' ? (
        <BodyPending failed={bodies === 'failed'} onRetry={retry} />
      ) : Body ? (
        <Body {...props} fail={fail} />
      ) : null}
    </PanelFrame>
  );
}

// The panels the shell renders after the workspace frames, outside a frame of this table.
export const WORKSPACE_PANELS_AFTER_FRAMES = ['Native Alerts', 'Next Actions'];

// Every panel title of each section, in render order: the one source of the section's jump
// list (and of the check that every panel has a palette entry).
export const SECTION_PANEL_TITLES: Record<SectionKey, string[]> = {
  workspace: [...WORKSPACE_FRAMES_BEFORE_ALERTS.map((f) => f.title), ...WORKSPACE_PANELS_AFTER_FRAMES],
  projects: SECTION_FRAMES.projects.map((f) => f.title),
  secrets: SECTION_FRAMES.secrets.map((f) => f.title),
  agents: SECTION_FRAMES.agents.map((f) => f.title),
  sync: SECTION_FRAMES.sync.map((f) => f.title),
};

export function renderFrames(frames: FrameEntry[], props: PanelBodyProps): JSX.Element[] {
  return frames.map((entry) => <FramedPanel key={entry.title} entry={entry} props={props} />);
}
