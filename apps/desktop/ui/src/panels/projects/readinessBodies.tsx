// Bodies of the Readiness and Setup Plan panels; they share the setup panels' state.
import type { PanelBodies } from '../bodyTypes';
import { ReadinessPanel } from './ReadinessPanel';
import { SetupPlanPanel } from './SetupPlanPanel';

export const readinessBodies: PanelBodies = {
  Readiness: ReadinessPanel,
  'Setup Plan': SetupPlanPanel,
};
