// Bodies of the Projects panel.
import type { PanelBodies } from '../bodyTypes';

export const projectsBodies: PanelBodies = {};
