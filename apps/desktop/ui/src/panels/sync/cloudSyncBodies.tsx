// Bodies of the Cloud Sync panel.
import type { PanelBodies } from '../bodyTypes';
import { CloudSyncPanel } from './CloudSyncPanel';

export const cloudSyncBodies: PanelBodies = { 'Cloud Sync': CloudSyncPanel };
