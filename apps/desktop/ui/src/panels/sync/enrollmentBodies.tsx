// Bodies of the Device Join panel.
import type { PanelBodies } from '../bodyTypes';

export const enrollmentBodies: PanelBodies = {};
