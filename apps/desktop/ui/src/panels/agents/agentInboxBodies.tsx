// Body of the Agent Inbox panel.
import type { PanelBodies } from '../bodyTypes';
import './agentInbox.css';
import { AgentInboxPanel } from './AgentInboxPanel';

export const agentInboxBodies: PanelBodies = {
  'Agent Inbox': AgentInboxPanel,
};
