import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { errorText } from '../bridge/client';
import { failureFacts } from '../bridge/failures';
import { SparklesIcon, TerminalIcon } from '../shared/icons';
import { OutsideText, visibleText } from '../shared/outsideText';
import { CliPanelHeader } from './CliPanelHeader';

export interface CliInstallReport {
  on_path?: boolean;
  installed_tools?: string[];
  installed_path?: string;
  path_hint?: string | null;
}

export function cliInstallNote(report: CliInstallReport): string {
  if (report.on_path === true) {
    const tools = (report.installed_tools ?? []).join(' and ');
    return `Installed ${tools}. Open a new terminal and run \`zorvel up\`.`;
  }
  return `Installed at ${report.installed_path ?? ''}. Add it to your PATH: ${report.path_hint ?? ''}`;
}

// A build without the command line tools says so calmly: nothing on this page needs them.
export function cliInstallFailureText(text: string): string {
  if (/is missing from this build/.test(text)) {
    return 'This build does not include the zorvel command line tools; every step on this page works without them.';
  }
  return text;
}

export function CliInstallButton({ onInstall }: { onInstall: () => Promise<CliInstallReport> }): JSX.Element {
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState<CliInstallReport | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const install = async () => {
    setRunning(true);
    setFailure(null);
    try {
      setReport(await onInstall());
    } catch (caught) {
      setFailure(cliInstallFailureText(errorText(caught)));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div class="cli-install">
      <button type="button" class="text-button compact" disabled={running} onClick={install}>
        <TerminalIcon size={14} />
        {running ? 'Installing...' : 'Install command line tools'}
      </button>
      {report ? <span class="cli-install-note">{cliInstallNote(report)}</span> : null}
      {failure ? (
        <span class="cli-install-error">
          <OutsideText text={failure} />
        </span>
      ) : null}
    </div>
  );
}

// The root box's refusal in plain words when the backend typed a failure as the root field's
// (a folder that does not exist); null for every other failure.
export function rootFieldProblem(failure: string | null | undefined, typed: string | null): string | null {
  const facts = failureFacts(failure);
  if (facts?.field !== 'root' || facts.rootUnchosen === true) return null;
  const where = typed && typed.trim() !== '' ? visibleText(typed.trim()) : 'that path';
  return `There is no folder at ${where}. Check the spelling, or create the folder, then press Enter.`;
}

// Whether a failure says only that no workspace folder is chosen yet: a first start, greeted.
export function rootUnchosen(failure: string | null | undefined): boolean {
  return failureFacts(failure)?.rootUnchosen === true;
}

export function FirstRunGuide({
  onInstall,
  rootProblem,
  suggested = null,
  onUseSuggested,
}: {
  onInstall: () => Promise<CliInstallReport>;
  rootProblem?: string | null;
  // The folder the desktop suggests, one press away while nothing is chosen.
  suggested?: string | null;
  onUseSuggested?: (folder: string) => void;
}): JSX.Element {
  return (
    <section class="panel first-run-guide">
      <CliPanelHeader icon={<SparklesIcon />} title="Welcome - three steps and this machine is ready" action="zorvel up" />
      <ol class="first-run-steps">
        <li>
          <strong>1. Point Larkspan at your code.</strong>
          <p>
            Put the folder that holds your projects in the box above (for example <code>~/code</code>), not an app
            directory. Everything below reads from that folder.
          </p>
          {suggested && onUseSuggested ? (
            <button type="button" class="text-button compact first-run-use-suggested" onClick={() => onUseSuggested(suggested)}>
              Use <OutsideText text={suggested} />
            </button>
          ) : null}
          {rootProblem ? (
            <p class="field-error first-run-root-problem" role="status">
              <OutsideText text={rootProblem} />
            </p>
          ) : null}
        </li>
        <li>
          <strong>2. Check this machine and your projects from here.</strong>
          <p>
            Projects lists the git repositories of that folder, Readiness and Machine Bootstrap below say what each
            one still needs and run the approved setup steps, and Env Setup keeps values in the local encrypted vault.
            None of this needs another program.
          </p>
          <CliInstallButton onInstall={onInstall} />
        </li>
        <li>
          <strong>3. Add the daemon for live sync and agents (optional).</strong>
          <p>
            Cloud sync, transfers, remote commands and background jobs come from <code>zorveld</code>, a separate
            program that is not part of this app. Those panels say so until it runs in this folder; the Daemon tile
            flips from "No endpoint" to healthy when it is up.
          </p>
        </li>
      </ol>
      <p class="quiet">Until then, the tiles below simply mean "nothing is set up yet" - nothing is broken.</p>
    </section>
  );
}

export function shouldShowFirstRunGuide(
  section: string,
  overview: Record<string, unknown> | null,
  rootProblem: string | null = null,
  unchosen = false,
): boolean {
  if (section !== 'workspace') return false;
  // Nothing chosen yet: a first start, the guide's own moment.
  if (unchosen) return true;
  // A root that names no folder is step 1 going wrong: the guide stays to say so.
  if (rootProblem) return true;
  if (!overview) return false;
  const manifest = (overview.manifest ?? {}) as Record<string, unknown>;
  const projects = (overview.projects ?? {}) as Record<string, unknown>;
  return manifest.manifest_exists !== true && (projects.indexed_count ?? 0) === 0;
}
