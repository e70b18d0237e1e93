// Bodies of the Transfers panel.
import type { PanelBodies } from '../bodyTypes';
import { TransfersPanel } from './TransfersPanel';

export const transfersBodies: PanelBodies = {
  Transfers: TransfersPanel,
};
