// Bodies of the Machine Bootstrap, Package Manager Pin, Readiness and Setup Plan panels.
import type { PanelBodies } from '../bodyTypes';
import { MachineBootstrapPanel } from './MachineBootstrapPanel';
import { PackageManagerPinPanel } from './PackageManagerPinPanel';
import { ReadinessPanel } from './ReadinessPanel';
import { SetupPlanPanel } from './SetupPlanPanel';

export const setupBodies: PanelBodies = {
  'Machine Bootstrap': MachineBootstrapPanel,
  'Package Manager Pin': PackageManagerPinPanel,
  Readiness: ReadinessPanel,
  'Setup Plan': SetupPlanPanel,
};
