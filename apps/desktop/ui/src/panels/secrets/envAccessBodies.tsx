// Bodies of the Env Setup and Secret Access panels.
import type { PanelBodies } from '../bodyTypes';
import './envAccess.css';
import { EnvSetupPanel } from './EnvSetupPanel';
import { SecretAccessPanel } from './SecretAccessPanel';

export const envAccessBodies: PanelBodies = {
  'Env Setup': EnvSetupPanel,
  'Secret Access': SecretAccessPanel,
};
