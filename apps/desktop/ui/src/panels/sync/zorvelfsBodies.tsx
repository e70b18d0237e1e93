// Bodies of the ZorvelFS panel.
import type { PanelBodies } from '../bodyTypes';

export const zorvelfsBodies: PanelBodies = {};
