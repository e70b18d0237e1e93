// Bodies of the Cloud Sync panel.
import type { PanelBodies } from '../bodyTypes';

export const cloudSyncBodies: PanelBodies = {};
