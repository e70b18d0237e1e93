// Every panel body by frame title; a frame without one shows its header only.
import type { PanelBodies } from './bodyTypes';
import { projectsBodies } from './projects/projectBodies';
import { setupBodies } from './workspace/setupBodies';
import { readinessBodies } from './projects/readinessBodies';
import { envAccessBodies } from './secrets/envAccessBodies';
import { vaultRecipientBodies } from './secrets/vaultRecipientBodies';
import { cloudAccessBodies } from './sync/cloudAccessBodies';
import { enrollmentBodies } from './sync/enrollmentBodies';
import { replayBodies } from './sync/replayBodies';
import { agentInboxBodies } from './agents/agentInboxBodies';
import { daemonJobsBodies } from './workspace/daemonJobsBodies';
import { cloudActivityBodies } from './sync/cloudActivityBodies';
import { remoteCommandsBodies } from './agents/remoteCommandBodies';
import { transfersBodies } from './sync/transferBodies';
import { zorvelfsBodies } from './sync/zorvelfsBodies';
import { cloudSyncBodies } from './sync/cloudSyncBodies';
import { updatesBodies } from './workspace/updateBodies';

export const PANEL_BODIES: PanelBodies = {
  ...projectsBodies,
  ...setupBodies,
  ...readinessBodies,
  ...envAccessBodies,
  ...vaultRecipientBodies,
  ...cloudAccessBodies,
  ...enrollmentBodies,
  ...replayBodies,
  ...agentInboxBodies,
  ...daemonJobsBodies,
  ...cloudActivityBodies,
  ...remoteCommandsBodies,
  ...transfersBodies,
  ...zorvelfsBodies,
  ...cloudSyncBodies,
  ...updatesBodies,
};
