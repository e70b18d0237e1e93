// Bodies of the Env Setup and Secret Access panels.
import type { PanelBodies } from '../bodyTypes';

export const envAccessBodies: PanelBodies = {};
