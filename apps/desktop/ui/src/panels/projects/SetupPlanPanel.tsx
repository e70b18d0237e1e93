// Setup Plan: a read-only repair plan of one project (or the workspace root), with
// hand-offs to Package Manager Pin and Machine Bootstrap.
import type { JSX } from 'preact';
import { hasNativeBridge } from '../../bridge';
import { MiniStat } from '../../shared';
import { SpinnerIcon } from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import { list, notCheckedItems, num, projectChoices, rec, setupPlanLabel, str } from '../workspace/setupLogic';
import { prefillPinFromPlan, reviewBootstrap, reviewSetupPlan, updateSetupState, useSetupState, type SetupContext } from '../workspace/setupStore';
import { NotCheckedList, PanelError, ToneBadge } from '../workspace/setupWidgets';
import { NameOption, OutsideText } from '../../shared/outsideText';

// An action's code as words ("add_setup_manifest" reads "Add setup manifest").
function codeWords(code: string): string {
  const words = code.split('_').join(' ').trim();
  return words === '' ? 'Setup action' : words[0].toUpperCase() + words.slice(1);
}

// Where an action applies: the project's own folder, or the file or folder it names.
function targetWords(target: string): string {
  return target === '' || target === '.' ? 'the project folder' : target;
}

export function SetupPlanPanel({ overview, root, refresh, notify }: PanelBodyProps): JSX.Element {
  const state = useSetupState();
  const ctx: SetupContext = { root, overview, refresh, notify };
  const native = hasNativeBridge();
  const result = state.planResult;
  const badge = setupPlanLabel(result);
  const actions = list(result?.actions).map(rec);
  const blocked = list(result?.blocked_actions).map(rec);
  return (
    <div class="setup-plan-panel">
      <PanelError state={state} panel="plan" />
      <div class="setup-form">
        <select aria-label="Setup plan project" value={state.planProject} onChange={(e) => updateSetupState({ planProject: (e.target as HTMLSelectElement).value, planResult: null })}>
          <option value="">Workspace root</option>
          {projectChoices(overview).map((p) => (
            <NameOption value={p} key={p} />
          ))}
        </select>
        <button type="button" disabled={state.planBusy || !native} onClick={() => void reviewSetupPlan(ctx)}>
          {state.planBusy ? <SpinnerIcon size={14} /> : null} Review
        </button>
      </div>
      <div class="setup-summary">
        <ToneBadge tone={badge.tone} label={badge.label} />
        <span>{result ? str(result.readiness_headline) || str(result.status) : 'Read-only project setup repair review'}</span>
      </div>
      <NotCheckedList items={notCheckedItems(result)} />
      {result ? (
        <div class="setup-stats">
          <MiniStat label="Actions" value={num(result.planned_action_count)} />
          <MiniStat label="Blocked" value={num(result.blocked_action_count)} />
          <MiniStat label="Missing tools" value={num(result.tool_unavailable_count)} />
          <MiniStat label="Groups" value={num(result.action_group_count)} />
        </div>
      ) : null}
      {result && actions.length === 0 ? <p class="quiet">No setup-plan actions for this target.</p> : null}
      {actions.slice(0, 4).map((a, i) => (
        <div class="setup-row" key={i}>
          <div>
            <strong>{codeWords(str(a.code))}</strong> <span class="quiet">in {targetWords(str(a.target))}</span>
            <div class="quiet"><OutsideText text={str(a.action)} /></div>
            {a.requires_user_approval === true ? <ToneBadge tone="warn" label="needs your approval" /> : null}
            {a.mutates_local_state === true ? <ToneBadge tone="warn" label="changes files here" /> : null}
          </div>
          <div class="row-actions">
            {a.code === 'pin_package_manager' ? (
              <button type="button" onClick={() => prefillPinFromPlan(ctx, str(result?.project_path))}>
                Pin
              </button>
            ) : null}
            {a.code === 'install_setup_tool' ? (
              <button
                type="button"
                disabled={!native}
                onClick={() => {
                  updateSetupState({ view: 'review' });
                  const path = str(result?.project_path);
                  void reviewBootstrap(ctx, path === '.' ? '' : path);
                }}
              >
                Bootstrap
              </button>
            ) : null}
          </div>
        </div>
      ))}
      {actions.length > 4 ? <p class="quiet">{`${actions.length - 4} more setup actions are available from the CLI.`}</p> : null}
      {blocked.slice(0, 3).map((b, i) => (
        <div class="setup-row" key={`b${i}`}>
          <strong><OutsideText text={str(rec(b.action).code)} /></strong>
          <span class="quiet"><OutsideText text={str(b.reason)} /></span>
        </div>
      ))}
    </div>
  );
}
