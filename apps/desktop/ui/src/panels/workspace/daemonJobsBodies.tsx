// Bodies of the Daemon Jobs and Cloud Activity panels.
import type { PanelBodies } from '../bodyTypes';
import { CloudActivityPanel } from './CloudActivityPanel';
import { DaemonJobsPanel } from './DaemonJobsPanel';

export const daemonJobsBodies: PanelBodies = {
  'Daemon Jobs': DaemonJobsPanel,
  'Cloud Activity': CloudActivityPanel,
};
