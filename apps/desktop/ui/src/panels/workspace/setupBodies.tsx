// Bodies of the Machine Bootstrap and Package Manager Pin panels.
import type { PanelBodies } from '../bodyTypes';
import { MachineBootstrapPanel } from './MachineBootstrapPanel';
import { PackageManagerPinPanel } from './PackageManagerPinPanel';

export const setupBodies: PanelBodies = {
  'Machine Bootstrap': MachineBootstrapPanel,
  'Package Manager Pin': PackageManagerPinPanel,
};
