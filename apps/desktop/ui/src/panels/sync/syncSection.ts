// The Sync section's panel bodies: a chunk of their own, loaded when the section is shown.
// Replay's body follows the access one it replaces under the same title.
import type { PanelBodies } from '../bodyTypes';
import { cloudAccessBodies } from './cloudAccessBodies';
import { cloudActivityBodies } from './cloudActivityBodies';
import { cloudSyncBodies } from './cloudSyncBodies';
import { enrollmentBodies } from './enrollmentBodies';
import { replayBodies } from './replayBodies';
import { transfersBodies } from './transferBodies';
import { zorvelfsBodies } from './zorvelfsBodies';

export const syncSectionBodies: PanelBodies = {
  ...cloudAccessBodies,
  ...enrollmentBodies,
  ...replayBodies,
  ...cloudActivityBodies,
  ...transfersBodies,
  ...zorvelfsBodies,
  ...cloudSyncBodies,
};
