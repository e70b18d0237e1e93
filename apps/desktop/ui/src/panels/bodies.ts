// Every panel body by frame title, all at once (the page itself loads them by section, see
// sectionBodies.ts); a frame without one shows its header only.
import type { PanelBodies } from './bodyTypes';
import { agentsSectionBodies } from './agents/agentsSection';
import { projectsSectionBodies } from './projects/projectsSection';
import { secretsSectionBodies } from './secrets/secretsSection';
import { syncSectionBodies } from './sync/syncSection';
import { workspaceSectionBodies } from './workspace/workspaceBodies';

export const PANEL_BODIES: PanelBodies = {
  ...projectsSectionBodies,
  ...workspaceSectionBodies,
  ...secretsSectionBodies,
  ...agentsSectionBodies,
  ...syncSectionBodies,
};
