// Bodies of the Saved access, hosted session and organisation panels.
import type { JSX } from 'preact';
import { useEffect } from 'preact/hooks';
import type { PanelBodies, PanelBodyProps } from '../bodyTypes';
import { loadAccessProfiles, useCloudAccess } from './cloudAccessState';
import { StatusLines } from './CloudAccessParts';
import { SavedAccessSection } from './SavedAccessSection';
import './cloudAccess.css';

// The Workspace Replay panel's access half; the replay half renders below it.
export function WorkspaceReplayAccessBody({ root }: PanelBodyProps): JSX.Element {
  const state = useCloudAccess(root);
  useEffect(() => {
    void loadAccessProfiles();
  }, [root]);
  return (
    <>
      <SavedAccessSection state={state} />
      <StatusLines state={state} area="Workspace Replay" />
    </>
  );
}

export const cloudAccessBodies: PanelBodies = { 'Workspace Replay': WorkspaceReplayAccessBody };
