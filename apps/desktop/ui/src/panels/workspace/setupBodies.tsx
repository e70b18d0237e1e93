// Bodies of the Machine Bootstrap, Package Manager Pin, Readiness and Setup Plan panels.
import type { PanelBodies } from '../bodyTypes';

export const setupBodies: PanelBodies = {};
