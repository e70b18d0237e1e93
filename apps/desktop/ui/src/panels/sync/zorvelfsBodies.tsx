// Bodies of the ZorvelFS panel.
import type { PanelBodies } from '../bodyTypes';
import { ZorvelFsPanel } from './ZorvelFsPanel';

export const zorvelfsBodies: PanelBodies = { ZorvelFS: ZorvelFsPanel };
