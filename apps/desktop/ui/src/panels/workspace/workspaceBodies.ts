// The first view's panel bodies: they come with the page.
import type { PanelBodies } from '../bodyTypes';
import { daemonJobsBodies } from './daemonJobsBodies';
import { setupBodies } from './setupBodies';
import { updatesBodies } from './updateBodies';

export const workspaceSectionBodies: PanelBodies = {
  ...setupBodies,
  ...daemonJobsBodies,
  ...updatesBodies,
};
