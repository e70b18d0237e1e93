// Package Manager Pin: preview, then apply, an exact `packageManager` pin of one project's
// package.json (or the workspace root's); Force lets the backend replace a conflicting pin.
import type { JSX } from 'preact';
import { useEffect } from 'preact/hooks';
import { hasNativeBridge } from '../../bridge';
import { SpinnerIcon } from '../../shared/icons';
import { NameOption } from '../../shared/outsideText';
import type { PanelBodyProps } from '../bodyTypes';
import { EXAMPLE_PIN, firstPinProject, pinCandidates, pinPageText, pinResultBadge, pinSummaryText, str } from './setupLogic';
import { choosePinProject, preselectPinProject, submitPackageManagerPin, unpinnedIntent, updateSetupState, useSetupState, type SetupContext } from './setupStore';
import { PanelError, ToneBadge } from './setupWidgets';

export function PackageManagerPinPanel({ overview, root, refresh, notify }: PanelBodyProps): JSX.Element {
  const state = useSetupState();
  const ctx: SetupContext = { root, overview, refresh, notify };
  const native = hasNativeBridge();
  const found = pinCandidates(overview);
  const { projects } = found;
  const first = firstPinProject(found);
  useEffect(() => preselectPinProject(ctx, first), [first]);
  const intent = unpinnedIntent(ctx, state.pinProject);
  const value = state.pinValue.trim();
  const disabled = !native || value === '' || value.endsWith('@') || state.pinBusy !== null;
  const badge = pinResultBadge(state.pinResult);
  const text = state.pinResult
    ? pinPageText(str(state.pinResult.block_reason)) || str(state.pinResult.package_manager_value)
    : pinSummaryText(found, state.pinProject);
  return (
    <div class="package-manager-pin-panel">
      <PanelError state={state} panel="pin" />
      <div class="setup-form">
        <select aria-label="Package manager pin project" value={state.pinProject} onChange={(e) => choosePinProject(ctx, (e.target as HTMLSelectElement).value)}>
          <option value="">Workspace root</option>
          {state.pinProject !== '' && !projects.includes(state.pinProject) ? <NameOption value={state.pinProject} /> : null}
          {projects.map((p) => (
            <NameOption value={p} key={p} />
          ))}
        </select>
        <input
          aria-label="Package manager pin value"
          placeholder={intent ? `${str(intent.manager)}@11.10.0` : EXAMPLE_PIN}
          value={state.pinValue}
          onInput={(e) => updateSetupState({ pinValue: (e.target as HTMLInputElement).value, pinResult: null })}
        />
        <label>
          <input type="checkbox" checked={state.pinForce} onChange={(e) => updateSetupState({ pinForce: (e.target as HTMLInputElement).checked, pinResult: null })} /> Force
        </label>
        <button type="button" disabled={disabled} onClick={() => void submitPackageManagerPin(ctx, false)}>
          {state.pinBusy === 'preview' ? <SpinnerIcon size={14} /> : null} Preview
        </button>
        <button type="button" disabled={disabled} onClick={() => void submitPackageManagerPin(ctx, true)}>
          {state.pinBusy === 'apply' ? <SpinnerIcon size={14} /> : null} Apply
        </button>
      </div>
      <div class="setup-summary" aria-label="Package manager pin result" data-focus-result>
        <ToneBadge tone={badge.tone} label={badge.label} />
        <span>{text}</span>
      </div>
    </div>
  );
}
