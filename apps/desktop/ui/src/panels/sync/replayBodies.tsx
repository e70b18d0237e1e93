// Bodies of the Workspace Replay panel.
import type { PanelBodies } from '../bodyTypes';

export const replayBodies: PanelBodies = {};
