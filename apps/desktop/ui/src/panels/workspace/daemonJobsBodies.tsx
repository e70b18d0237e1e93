// Body of the Daemon Jobs panel.
import type { PanelBodies } from '../bodyTypes';
import { DaemonJobsPanel } from './DaemonJobsPanel';

export const daemonJobsBodies: PanelBodies = {
  'Daemon Jobs': DaemonJobsPanel,
};
