// Bodies of the Workspace Replay panel: saved access and session above, replay below.
import type { JSX } from 'preact';
import type { PanelBodies, PanelBodyProps } from '../bodyTypes';
import { WorkspaceReplayAccessBody } from './cloudAccessBodies';
import { useCloudAccess } from './cloudAccessState';
import { ReplaySection } from './ReplaySection';
import { useReplay } from './replayState';
import './replay.css';

export { loadManifestRiskReplayForm, loadWorkspaceReplayLink } from './replayState';

export function WorkspaceReplayBody(props: PanelBodyProps): JSX.Element {
  const access = useCloudAccess(props.root);
  const replay = useReplay();
  return (
    <>
      <WorkspaceReplayAccessBody {...props} />
      <ReplaySection access={access} replay={replay} refresh={props.refresh} />
    </>
  );
}

export const replayBodies: PanelBodies = { 'Workspace Replay': WorkspaceReplayBody };
