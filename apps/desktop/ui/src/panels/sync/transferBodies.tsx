// Bodies of the Transfers panel.
import type { PanelBodies } from '../bodyTypes';

export const transfersBodies: PanelBodies = {};
