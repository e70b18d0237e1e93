// What a panel body is handed by the shell.
import type { FunctionComponent } from 'preact';
import type { AlertCandidate } from '../shell/alerts';

type Rec = Record<string, unknown>;

export type NoticeTone = 'ok' | 'warn';

export interface PanelBodyProps {
  // The latest workspace overview, null until the first load answers.
  overview: Rec | null;
  // The workspace root the page works on, null when none is chosen yet.
  root: string | null;
  // Reloads the overview (after a change a panel made).
  refresh: () => void;
  // Shows a short notice in the shell's banner; `warn` for an outcome that did not succeed
  // (it carries a warning mark, never the success one).
  notify: (text: string, tone?: NoticeTone) => void;
  // Shows a failure of this panel's own action in the panel, under its header; null clears it.
  // A text that only says no daemon answers is the panel's calm state, never a red line.
  fail: (text: string | null) => void;
  // Offers a native alert, built for the alert policy in force; failures are ignored.
  alert?: (candidate: (policy: unknown, time: Date) => AlertCandidate | null) => void;
}

// Panel bodies by frame title.
export type PanelBodies = Record<string, FunctionComponent<PanelBodyProps>>;
