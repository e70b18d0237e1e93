// Bodies of the Device Join panel.
import type { JSX } from 'preact';
import type { PanelBodies, PanelBodyProps } from '../bodyTypes';
import { useCloudAccess } from './cloudAccessState';
import { StatusLines } from './CloudAccessParts';
import { SignInSection } from './SignInSection';

export function DeviceJoinBody({ root }: PanelBodyProps): JSX.Element {
  const state = useCloudAccess(root);
  return (
    <>
      <SignInSection state={state} />
      <StatusLines error={state.error} notice={state.notice} />
    </>
  );
}

export const enrollmentBodies: PanelBodies = { 'Device Join': DeviceJoinBody };
