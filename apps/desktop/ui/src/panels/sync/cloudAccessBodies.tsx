// Bodies of the Saved access, hosted session and organisation panels.
import type { PanelBodies } from '../bodyTypes';

export const cloudAccessBodies: PanelBodies = {};
