// Body of the Cloud Activity panel.
import type { PanelBodies } from '../bodyTypes';
import { CloudActivityPanel } from './CloudActivityPanel';

export const cloudActivityBodies: PanelBodies = {
  'Cloud Activity': CloudActivityPanel,
};
