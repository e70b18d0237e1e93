// Bodies of the Device Join panel.
import type { JSX } from 'preact';
import { useEffect } from 'preact/hooks';
import type { PanelBodies, PanelBodyProps } from '../bodyTypes';
import { loadAccessProfiles, useCloudAccess } from './cloudAccessState';
import { StatusLines } from './CloudAccessParts';
import { DeviceJoinSection } from './DeviceJoinSection';
import './cloudAccess.css';

export function DeviceJoinBody({ root, refresh }: PanelBodyProps): JSX.Element {
  const state = useCloudAccess(root);
  useEffect(() => {
    if (state.profiles === null) void loadAccessProfiles('Device Join');
  }, [root]);
  return (
    <>
      <DeviceJoinSection state={state} refresh={refresh} />
      <StatusLines state={state} area="Device Join" />
    </>
  );
}

export const enrollmentBodies: PanelBodies = { 'Device Join': DeviceJoinBody };
