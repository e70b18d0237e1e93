// Body of the Vault Recipients panel.
import type { PanelBodies } from '../bodyTypes';
import './vaultRecipients.css';
import { VaultRecipientsPanel } from './VaultRecipientsPanel';

export const vaultRecipientBodies: PanelBodies = {
  'Vault Recipients': VaultRecipientsPanel,
};
