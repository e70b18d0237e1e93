// Bodies of the Remote Commands panel.
import type { PanelBodies } from '../bodyTypes';

export const remoteCommandsBodies: PanelBodies = {};
