// Bodies of the Remote Commands panel.
import type { PanelBodies } from '../bodyTypes';
import { installRemoteCommandLinkListener } from './remoteCommandLinks';
import { RemoteCommandsPanel } from './RemoteCommandsPanel';

// Results links may arrive before the agents section is first opened.
installRemoteCommandLinkListener();

export const remoteCommandsBodies: PanelBodies = {
  'Remote Commands': RemoteCommandsPanel,
};
