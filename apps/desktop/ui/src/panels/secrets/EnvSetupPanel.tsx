import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { errorText, hasNativeBridge, invokeGuarded } from '../../bridge';
import { Badge, MiniStat } from '../../shared';
import { SpinnerIcon } from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import {
  applyNotice,
  count,
  envApplyInput,
  envPlanFailure,
  envSetupState,
  envValueTargets,
  list,
  noEnvContractKnown,
  planNotice,
  projectChoices,
  projectsWithEnvContract,
  rec,
  vaultHoldsEntries,
} from './envAccess';
import { FieldNote, type FieldRefusal } from '../../shared/fieldNote';
import { NameOption, OutsideText } from '../../shared/outsideText';

type Rec = Record<string, unknown>;

// Plans a project's env setup and stores the values the user types in the local vault. The
// typed values and the passphrase live only in this component's state and go out only in
// the one `apply_env_setup` call.
export function EnvSetupPanel({ overview, root, refresh, notify, fail }: PanelBodyProps): JSX.Element {
  const nativeAvailable = hasNativeBridge();
  const [project, setProject] = useState('');
  // Until the user picks, the panel opens on the first project that has an env contract.
  const [chosen, setChosen] = useState(false);
  const firstWithContract = projectsWithEnvContract(overview)[0];
  useEffect(() => {
    if (!chosen && project === '' && firstWithContract !== undefined) setProject(firstWithContract);
  }, [firstWithContract, chosen]);
  const [planning, setPlanning] = useState(false);
  const [applying, setApplying] = useState(false);
  const [plan, setPlan] = useState<Rec | null>(null);
  const [values, setValues] = useState<Record<string, string>>({});
  const [passphrase, setPassphrase] = useState('');
  const [confirm, setConfirm] = useState('');
  // A refusal that belongs to one field is shown next to it (and nowhere else).
  const [fieldError, setFieldError] = useState<FieldRefusal | null>(null);
  // A fact about the chosen folder (no contract there): a calm note, not an error.
  const [note, setNote] = useState<string | null>(null);
  // The last plan was refused: the error above says why, and nothing below contradicts it.
  const [refused, setRefused] = useState(false);
  const busy = planning || applying;

  const clearTyped = () => {
    setValues({});
    setPassphrase('');
    setConfirm('');
    setFieldError(null);
  };

  const changeProject = (value: string) => {
    setChosen(true);
    setProject(value);
    setPlan(null);
    setNote(null);
    clearTyped();
  };

  const planEnvSetup = async () => {
    fail(null);
    setPlan(null);
    setNote(null);
    setRefused(false);
    clearTyped();
    if (!nativeAvailable) {
      fail('Env setup planning requires the native desktop app.');
      return;
    }
    setPlanning(true);
    try {
      const trimmed = project.trim();
      const reply = await invokeGuarded<Rec>('plan_env_setup', { root, input: { project: trimmed === '' ? null : trimmed } });
      setPlan(reply);
      setProject(reply.project_path === '.' ? '' : String(reply.project_path ?? ''));
      notify(planNotice(reply));
    } catch (caught) {
      const outcome = envPlanFailure(errorText(caught), project.trim());
      if ('note' in outcome) setNote(outcome.note);
      else {
        setRefused(true);
        fail(outcome.error);
      }
    } finally {
      setPlanning(false);
    }
  };

  const applyEnvSetup = async () => {
    fail(null);
    if (!nativeAvailable) {
      fail('Env setup apply requires the native desktop app.');
      return;
    }
    const built = envApplyInput(plan, values, passphrase, vaultHoldsEntries(plan) ? null : confirm);
    if ('error' in built) {
      if (built.field) setFieldError(built);
      else fail(built.error);
      return;
    }
    setFieldError(null);
    setApplying(true);
    try {
      const reply = await invokeGuarded<Rec>('apply_env_setup', { root, input: built.input });
      setPlan(reply);
      clearTyped();
      refresh();
      notify(applyNotice(reply));
    } catch (caught) {
      // The typed values stay so the user can correct and retry.
      fail(errorText(caught));
    } finally {
      setApplying(false);
    }
  };

  const choices = projectChoices(overview);
  const targets = envValueTargets(plan);
  const state = envSetupState(plan);
  const actions = list(plan?.actions).map(rec);

  return (
    <div class="stack env-setup">
      <form
        class="env-setup-plan-form"
        onSubmit={(event) => {
          event.preventDefault();
          void planEnvSetup();
        }}
      >
        <select
          aria-label="Env setup project"
          value={project}
          onChange={(event) => changeProject((event.currentTarget as HTMLSelectElement).value)}
        >
          <option value="">workspace</option>
          {project !== '' && !choices.includes(project) ? <NameOption value={project} /> : null}
          {choices.map((choice) => (
            <NameOption key={choice} value={choice} />
          ))}
        </select>
        <button type="submit" class="small-action primary" disabled={busy || !nativeAvailable}>
          {planning ? <SpinnerIcon size={14} class="spin" /> : null}
          Plan
        </button>
      </form>
      <div class="policy-header" data-focus-result aria-label="Env setup result">
        <span class="env-setup-path">
          <OutsideText text={plan ? String(plan.project_path ?? '') : project || 'workspace'} name />
        </span>
        <Badge good={state === 'ready'} label={state} />
      </div>
      <div class="mini-grid">
        <MiniStat label="Actions" value={count(plan?.planned_action_count)} />
        <MiniStat label="Unlinked" value={count(plan?.unlinked_secret_count)} />
        <MiniStat label="Providers" value={count(plan?.provider_unavailable_count)} />
        <MiniStat label="Vault gaps" value={count(plan?.vault_missing_count)} />
      </div>
      {!plan && note ? (
        <p class="quiet env-setup-note" role="status">
          <OutsideText text={note} />
        </p>
      ) : !plan ? (
        <p class="quiet">
          {!refused && noEnvContractKnown(overview) && firstWithContract === undefined
            ? 'No project here has an env contract (.zorvel/env.yaml) yet; there is nothing to set up.'
            : 'No env setup plan.'}
        </p>
      ) : actions.length === 0 ? (
        <p class="quiet">No env setup actions.</p>
      ) : (
        <div class="command-list env-setup-actions">
          {actions.map((action, index) => (
            <div class="env-setup-action" key={`${String(action.code)}:${String(action.target)}:${index}`}>
              <strong><OutsideText text={String(action.target ?? '')} /></strong>
              <span><OutsideText text={String(action.action ?? '')} /></span>
              <span class="row-badges">
                <span class="badge neutral"><OutsideText text={String(action.code ?? '')} /></span>
                {action.requires_secret_value === true ? <Badge good={false} label="value" /> : null}
                {action.mutates_local_state === true ? <span class="badge neutral">local</span> : null}
              </span>
            </div>
          ))}
        </div>
      )}
      {state === 'applied' ? (
        <p class="quiet env-setup-applied">Values stored in the local vault. Plan again to review this project.</p>
      ) : targets.length > 0 ? (
        <form
          class="env-setup-apply-form"
          onSubmit={(event) => {
            event.preventDefault();
            void applyEnvSetup();
          }}
        >
          {targets.map((name) => (
            <label key={name}>
              <OutsideText text={name} />
              <input
                type="password"
                autocomplete="off"
                aria-label={name}
                value={values[name] ?? ''}
                aria-invalid={fieldError?.field === name}
                onInput={(event) => {
                  const text = (event.currentTarget as HTMLInputElement).value;
                  setValues((current) => ({ ...current, [name]: text }));
                }}
              />
              <FieldNote refusal={fieldError} field={name} />
            </label>
          ))}
          <label>
            Vault passphrase
            <input
              type="password"
              autocomplete="off"
              aria-label="Vault passphrase"
              aria-invalid={fieldError?.field === 'passphrase'}
              value={passphrase}
              onInput={(event) => setPassphrase((event.currentTarget as HTMLInputElement).value)}
            />
            <FieldNote refusal={fieldError} field="passphrase" />
          </label>
          {vaultHoldsEntries(plan) ? null : (
            <label>
              Confirm vault passphrase
              <input
                type="password"
                autocomplete="off"
                aria-label="Confirm vault passphrase"
                aria-invalid={fieldError?.field === 'confirm'}
                value={confirm}
                onInput={(event) => setConfirm((event.currentTarget as HTMLInputElement).value)}
              />
              <FieldNote refusal={fieldError} field="confirm" />
            </label>
          )}
          <button type="submit" class="small-action primary" disabled={busy || !nativeAvailable}>
            {applying ? <SpinnerIcon size={14} class="spin" /> : null}
            Apply
          </button>
        </form>
      ) : null}
    </div>
  );
}

