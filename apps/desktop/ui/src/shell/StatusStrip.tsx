import type { JSX, VNode } from 'preact';
import {
  ActivityIcon,
  BellIcon,
  DatabaseZapIcon,
  FolderGitIcon,
  KeyIcon,
  RefreshIcon,
  RobotIcon,
  ServerCogIcon,
} from '../shared/icons';
import {
  agentsTile,
  alertsTile,
  daemonTile,
  eventsTile,
  jobsTile,
  projectsTile,
  secretsTile,
  UNCHOSEN_TILE,
  UNREAD_TILE,
  workspaceTile,
  type TileState,
  type Tone,
} from './status';
import { useProjectIndex } from './projectIndex';

type Rec = Record<string, unknown>;

export function StatusTile({ icon, label, value, tone }: { icon: VNode; label: string; value: string; tone: Tone }): JSX.Element {
  return (
    <div class={`metric ${tone}`}>
      {icon}
      <div>
        <span>{label}</span>
        <strong>{value}</strong>
      </div>
    </div>
  );
}

export interface StatusStripProps {
  overview: Rec | null;
  // The last read of the overview failed: its tiles say so instead of showing `overview`.
  overviewUnread?: boolean;
  // No workspace folder is chosen yet: the tiles that read it say so, calmly.
  rootUnchosen?: boolean;
  loading: boolean;
  eventPoll: Rec | null;
  eventPolling: boolean;
  eventPollErrorStreak: number;
  notificationsEnabled: boolean;
  notificationStatus: Rec | null;
  notificationBusy: boolean;
  nativeAvailable: boolean;
}

export function StatusStrip(props: StatusStripProps): JSX.Element {
  const { overview, loading } = props;
  const index = useProjectIndex();
  const read = (tile: TileState): TileState =>
    loading ? tile : props.rootUnchosen ? UNCHOSEN_TILE : props.overviewUnread ? UNREAD_TILE : tile;
  const tiles: Array<[VNode, string, TileState]> = [
    [<ServerCogIcon size={15} />, 'Daemon', read(daemonTile(overview, loading))],
    [<DatabaseZapIcon size={15} />, 'Workspace', read(workspaceTile(overview))],
    [<FolderGitIcon size={15} />, 'Projects', index.indexing !== null ? { value: 'Indexing…', tone: 'neutral' } : read(projectsTile(overview))],
    [<RobotIcon size={15} />, 'Agents', read(agentsTile(overview))],
    [<ActivityIcon size={15} />, 'Jobs', read(jobsTile(overview))],
    [
      <RefreshIcon size={15} />,
      'Events',
      eventsTile(loading, props.eventPolling, props.eventPollErrorStreak, props.eventPoll),
    ],
    [<KeyIcon size={15} />, 'Secrets', read(secretsTile(overview, loading))],
    [
      <BellIcon size={15} />,
      'Alerts',
      alertsTile(
        loading,
        props.notificationBusy,
        props.nativeAvailable,
        props.notificationsEnabled,
        props.notificationStatus,
      ),
    ],
  ];
  return (
    <section class="status-strip">
      {tiles.map(([icon, label, tile]) => (
        <StatusTile key={label} icon={icon} label={label} value={tile.value} tone={tile.tone} />
      ))}
    </section>
  );
}
