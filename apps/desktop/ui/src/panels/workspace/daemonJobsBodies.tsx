// Bodies of the Daemon Jobs and Cloud Activity panels.
import type { PanelBodies } from '../bodyTypes';

export const daemonJobsBodies: PanelBodies = {};
