// Panel frames of every section, in render order.
import type { JSX, VNode } from 'preact';
import { useCallback, useState } from 'preact/hooks';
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
import { PANEL_BODIES } from './bodies';
import type { PanelBodyProps } from './bodyTypes';
import { PanelFrame } from './PanelFrame';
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

// A panel and the failure of its own actions: said in the panel that acted, under its header,
// never in the shell's banner far above. A missing daemon is the panel's calm state instead.
function FramedPanel({ entry, props }: { entry: FrameEntry; props: PanelBodyProps }): JSX.Element {
  const Body = PANEL_BODIES[entry.title];
  const [failure, setFailure] = useState<string | null>(null);
  const fail = useCallback((text: string | null) => setFailure(isDaemonAbsent(text) ? null : text), []);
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
      {Body ? <Body {...props} fail={fail} /> : null}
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
