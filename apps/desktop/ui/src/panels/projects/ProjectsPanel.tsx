// The Projects panel: the indexed projects with their health and hydration plan, hydrating
// one project, saving a remote for one the plan blocks, and the daemon's hydrate-ready job.
import type { JSX } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, guardResponse, hasNativeBridge, invokeGuarded } from '../../bridge';
import { EmptyState } from '../../shared';
import { OutsideText, visibleText } from '../../shared/outsideText';
import { CopyIcon, HardDriveDownIcon, RefreshIcon, SaveIcon, SearchIcon, SpinnerIcon, StopIcon } from '../../shared/icons';
import type { PanelBodyProps } from '../bodyTypes';
import {
  actionable,
  filterCounts,
  gitStateBadge,
  healthBadge,
  healthEntries,
  healthFor,
  hydratable,
  hydrationRepair,
  indexedProjects,
  jobActive,
  jobStatusLabel,
  jobSummary,
  jobTone,
  matchesSearch,
  passesFilter,
  planBadge,
  planEntry,
  plural,
  reasonText,
  ROW_LIMIT,
  rowSubtitle,
  STATUS_FILTERS,
  type ProjectRow,
  type StatusFilter,
  type Tone,
  urgentFirst,
} from './projectsModel';
import { indexProjects, useProjectIndex } from '../../shell/projectIndex';
import './projects.css';

type Rec = Record<string, unknown>;
type JobBusy = 'queue' | 'refresh' | 'cancel' | null;

export const JOB_REFRESH_MS = 8000;
const REMOTE_PLACEHOLDER = 'git@github.com:acme/app.git';

const Tag = ({ label, tone }: { label: string; tone: Tone }): JSX.Element => <span class={`badge ${tone}`}>{visibleText(label)}</span>;

const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function ProjectsPanel({ overview, root, refresh, notify }: PanelBodyProps): JSX.Element {
  const native = hasNativeBridge();
  const [health, setHealth] = useState<Rec | null>(null);
  const [plan, setPlan] = useState<Rec | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [showAll, setShowAll] = useState(false);
  const [remotes, setRemotes] = useState<Record<string, string>>({});
  const [registerBusy, setRegisterBusy] = useState<string | null>(null);
  const [registration, setRegistration] = useState<Rec | null>(null);
  const [hydrateBusy, setHydrateBusy] = useState<string | null>(null);
  const [hydration, setHydration] = useState<Rec | null>(null);
  const [job, setJob] = useState<Rec | null>(null);
  const [jobBusy, setJobBusy] = useState<JobBusy>(null);
  const jobInFlight = useRef(false);
  const latest = useRef({ root, job, overview });
  latest.current = { root, job, overview };

  // The daemon views of this panel follow every overview the shell loads.
  const loadViews = useCallback(async () => {
    const current = latest.current.root;
    if (!native || current === null) return;
    const load = async (command: string, input: Rec): Promise<Rec | null> => {
      try {
        return await invokeGuarded<Rec>(command, { root: current, input });
      } catch (caught) {
        setError(errorText(caught));
        return null;
      }
    };
    setHealth(await load('get_desktop_project_health', { fetch: false }));
    setPlan(await load('get_desktop_project_hydration_plan', { all: false, limit: 100 }));
  }, [native]);

  useEffect(() => {
    void loadViews();
  }, [overview, loadViews]);

  const afterAction = async () => {
    refresh();
    await loadViews();
  };

  const hydrateProject = async (rawPath: string) => {
    setError(null);
    setHydration(null);
    if (!native) return setError('Project hydration requires the native desktop app.');
    const path = rawPath.trim();
    if (path === '') return setError('Project path is required.');
    setHydrateBusy(path);
    try {
      const result = await invokeGuarded<Rec>('hydrate_desktop_project', { root, input: { path } });
      setHydration(result);
      const branch = typeof result.branch === 'string' ? ` on ${visibleText(result.branch)}` : '';
      const shownPath = visibleText(String(result.path));
      notify(result.already_present === true ? `${shownPath} is already hydrated${branch}.` : `Hydrated ${shownPath}${branch}.`);
      await afterAction();
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setHydrateBusy(null);
    }
  };

  const registerProjectRemote = async (rawPath: string, rawRemote: string, branch: string | null, cloneMode: string | null) => {
    setError(null);
    setRegistration(null);
    if (!native) return setError('Project remote registration requires the native desktop app.');
    const path = rawPath.trim();
    const remote = rawRemote.trim();
    if (path === '') return setError('Project path is required.');
    if (remote === '') return setError('Project remote is required.');
    setRegisterBusy(path);
    try {
      const result = await invokeGuarded<Rec>('register_desktop_project', {
        root,
        input: { path, remote, branch, clone_mode: cloneMode ?? 'blobless', confirmed: true },
      });
      setRegistration(result);
      setRemotes((typed) => {
        const next = { ...typed };
        delete next[String(result.path)];
        return next;
      });
      const branchPart = typeof result.branch === 'string' ? ` on ${visibleText(result.branch)}` : '';
      notify(`${result.updated_existing === true ? 'Updated' : 'Registered'} ${visibleText(String(result.path))}${branchPart}; remote saved locally.`);
      await afterAction();
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setRegisterBusy(null);
    }
  };

  const queueHydrateReadyJob = async () => {
    setError(null);
    if (!native) return setError('Ready project hydration requires the native desktop app.');
    const daemon = ((overview ?? {}).daemon ?? {}) as Rec;
    if (daemon.healthy !== true) return setError('Start the local daemon before queueing ready project hydration.');
    const available = plan?.available === true;
    const n = available ? num(plan?.hydrate_count) : 0;
    if (n <= 0) return setError('No ready missing projects are available to hydrate.');
    setJobBusy('queue');
    try {
      const result = await invokeGuarded<Rec>('queue_project_hydrate_ready_job', {
        root,
        input: {
          project: available && typeof plan?.project_filter === 'string' ? plan.project_filter : null,
          all: available ? plan?.missing_only !== true : false,
          limit: available && typeof plan?.limit === 'number' ? plan.limit : 100,
          confirmed: true,
        },
      });
      setJob(result);
      await afterAction();
      notify(`Hydrate-ready job #${result.job_id} queued for ${n} ready ${plural(n, 'project')}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setJobBusy(null);
    }
  };

  const refreshHydrateReadyJob = async (background: boolean) => {
    const tracked = latest.current.job;
    if (!tracked || !native || jobInFlight.current) return;
    jobInFlight.current = true;
    if (!background) {
      setError(null);
      setJobBusy('refresh');
    }
    try {
      const result = await invokeGuarded<Rec>('get_project_hydrate_ready_job', {
        root: latest.current.root,
        jobId: tracked.job_id,
      });
      setJob(result);
      await afterAction();
      if (!background) {
        notify(
          jobActive(result) || result.result_available !== true
            ? `Hydrate-ready job #${result.job_id} is ${jobStatusLabel(result)}.`
            : `Hydrate-ready job #${result.job_id} ${jobStatusLabel(result)}: ${jobSummary(result)}`,
        );
      }
    } catch (caught) {
      if (!background) setError(errorText(caught));
    } finally {
      jobInFlight.current = false;
      if (!background) setJobBusy(null);
    }
  };

  const cancelHydrateReadyJob = async () => {
    if (!job || !native) return;
    setError(null);
    if (!jobActive(job)) return setError('Only queued or running ready-project hydration jobs can be canceled.');
    setJobBusy('cancel');
    try {
      const result = await invokeGuarded<Rec>('cancel_project_hydrate_ready_job', {
        root,
        jobId: job.job_id,
        confirmed: true,
      });
      setJob(result);
      await afterAction();
      notify(`Cancellation requested for hydrate-ready job #${result.job_id}.`);
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      setJobBusy(null);
    }
  };

  const copyHydrationRepair = async (command: string) => {
    setError(null);
    try {
      await navigator.clipboard.writeText(command);
      notify('Hydration repair command copied.');
    } catch (caught) {
      setError(errorText(caught));
    }
  };

  // An active job is kept current: by a timer restarted whenever it changes, and by every
  // overview the live events bring in.
  const active = jobActive(job);
  useEffect(() => {
    if (!active || !native) return undefined;
    const timer = setTimeout(() => void refreshHydrateReadyJob(true), JOB_REFRESH_MS);
    return () => clearTimeout(timer);
  }, [active, job?.job_id, job?.status, job?.updated_at]);
  useEffect(() => {
    if (active && native) void refreshHydrateReadyJob(true);
  }, [overview]);

  const projects = indexedProjects(overview);
  const index = useProjectIndex();
  const banner = error ? (
    <div class="banner danger projects-error" role="alert">
      <OutsideText text={error} />
    </div>
  ) : null;
  const indexControl = (
    <div class="project-index-row">
      {index.indexing !== null ? (
        <span class="project-index-progress" role="status">
          <SpinnerIcon size={14} /> Looking for git repositories in <OutsideText text={index.indexing} />…
        </span>
      ) : null}
      {index.failure ? (
        <span class="field-error project-index-failure" role="alert">
          <OutsideText text={index.failure} />
        </span>
      ) : null}
      <button
        type="button"
        class="text-button compact"
        disabled={!native || root === null || index.indexing !== null}
        onClick={() => root !== null && void indexProjects(root, (reply) => {
          const n = Number(reply.project_count ?? 0);
          notify(reply.indexed === true ? `Indexed ${n} project${n === 1 ? '' : 's'}.` : 'The index already holds every git repository of this folder.');
          refresh();
        })}
      >
        <RefreshIcon size={14} />
        Index this folder again
      </button>
    </div>
  );
  if (projects.length === 0) {
    return (
      <div class="projects-panel">
        {banner}
        {index.indexing !== null ? null : (
          <EmptyState title="No indexed projects" detail="No git repositories were found in this folder yet. Clone or create one here, then index the folder again." />
        )}
        {indexControl}
      </div>
    );
  }

  // The overview's local rows pass the same guard as the daemon's before they are shown.
  let healthRows: Rec[] = [];
  let healthRefusal: string | null = null;
  try {
    healthRows = healthEntries(health, overview);
    if (health?.available !== true) guardResponse('get_desktop_project_health', { projects: healthRows });
  } catch (caught) {
    healthRows = [];
    healthRefusal = errorText(caught);
  }
  const counts = filterCounts(projects, healthRows);
  const shown = urgentFirst(projects, healthRows).filter((p) => passesFilter(p, filter, healthFor(healthRows, p)) && matchesSearch(p, search));
  const limit = showAll ? shown.length : ROW_LIMIT;
  const planAvailable = plan?.available === true;
  const hydrateCount = planAvailable ? num(plan?.hydrate_count) : 0;
  const anyHydrating = hydrateBusy !== null;
  const canQueue = native && planAvailable && hydrateCount > 0 && !active && jobBusy === null;
  const queueTip = canQueue
    ? `Hydrate ${hydrateCount} ready ${plural(hydrateCount, 'project')}`
    : active && job
      ? `Hydrate-ready job #${job.job_id} is active`
      : 'No ready missing projects to hydrate';

  const row = (project: ProjectRow): JSX.Element => {
    const entryHealth = healthFor(healthRows, project);
    const entry = planEntry(plan, project.path);
    const hb = healthBadge(project, entryHealth);
    const canHydrate = hydratable(project, entry);
    const showRemote = entry?.reason === 'remote_missing';
    const typed = remotes[project.path] ?? '';
    const repair = entry ? hydrationRepair(entry) : null;
    const registeringThis = registerBusy === project.path;
    const name = visibleText(project.path);
    const subtitle = rowSubtitle(project, entryHealth, entry);
    return (
      <article class="project-row" key={project.path} data-project={project.path}>
        <div class="project-row-head">
          <div>
            <strong>
              <OutsideText text={project.path} name />
            </strong>
            <span class="quiet">
              {subtitle.branch !== null ? <OutsideText text={subtitle.branch} /> : 'branch unknown'}
              {subtitle.note !== '' ? <span>{` - ${subtitle.note}`}</span> : null}
            </span>
          </div>
          <div class="row-badges">
            <Tag label={hb.label} tone={hb.tone} />
            {actionable(entry) ? <Tag {...planBadge(entry)} /> : null}
            <Tag label={project.path_exists === true ? 'present' : 'missing'} tone={project.path_exists === true ? 'good' : 'bad'} />
            <Tag {...gitStateBadge(project)} />
            {registration && registration.path === project.path ? (
              <Tag
                label={registration.updated_existing === true ? 'remote updated' : 'remote saved'}
                tone={registration.remote_configured === true ? 'good' : 'warn'}
              />
            ) : null}
            {hydration && hydration.path === project.path ? (
              <Tag label={hydration.hydrated === true ? 'hydrated' : 'already local'} tone={hydration.hydrated === true ? 'good' : 'neutral'} />
            ) : null}
          </div>
        </div>
        {showRemote ? (
          <div class="project-remote-form">
            <input
              type="text"
              aria-label={`Git remote for ${name}`}
              spellcheck={false}
              placeholder={REMOTE_PLACEHOLDER}
              value={typed}
              disabled={registeringThis || anyHydrating}
              onInput={(event) => {
                const value = (event.currentTarget as HTMLInputElement).value;
                setRemotes((all) => ({ ...all, [project.path]: value }));
              }}
            />
            <button
              type="button"
              class="text-button primary compact"
              data-tip={`Save remote for ${name}`}
              disabled={registeringThis || anyHydrating || !native || typed.trim() === ''}
              onClick={() =>
                void registerProjectRemote(
                  project.path,
                  typed,
                  typeof entry?.branch === 'string' ? entry.branch : (project.branch ?? null),
                  typeof entry?.clone_mode === 'string' ? entry.clone_mode : null,
                )
              }
            >
              {registeringThis ? <SpinnerIcon size={14} class="spin" /> : <SaveIcon size={14} />}
              Save Remote
            </button>
          </div>
        ) : null}
        <div class="project-actions">
          {actionable(entry) || project.path_exists !== true ? (
            <button
              type="button"
              class="text-button compact"
              data-tip={canHydrate ? `Hydrate ${name}` : reasonText(entry)}
              disabled={!canHydrate || !native || anyHydrating}
              onClick={() => void hydrateProject(project.path)}
            >
              {hydrateBusy === project.path ? <SpinnerIcon size={14} class="spin" /> : <HardDriveDownIcon size={14} />}
              Hydrate
            </button>
          ) : null}
          {repair ? (
            <button
              type="button"
              class="text-button compact"
              data-tip={repair.tip}
              disabled={anyHydrating}
              onClick={() => void copyHydrationRepair(repair.command)}
            >
              <CopyIcon size={14} />
              {repair.label}
            </button>
          ) : null}
        </div>
      </article>
    );
  };

  const jobCard = job ? (
    <div class="project-job-card" aria-label="Hydrate-ready job">
      <HardDriveDownIcon size={16} />
      <div class="project-job-main">
        <strong>Hydrate-ready job #{String(job.job_id)}</strong>
        <span class="project-job-summary">{jobSummary(job)}</span>
        <div class="project-job-track">
          <div
            class={`project-job-fill ${jobTone(job) === 'bad' || jobTone(job) === 'warn' ? jobTone(job) : ''}`}
            style={{ width: `${Math.min(100, Math.max(0, num(job.progress_percent)))}%` }}
          />
        </div>
        {(Array.isArray(job.checkpoints) ? (job.checkpoints as Rec[]) : []).slice(0, 4).map((cp) => (
          <div class="project-job-checkpoint" key={String(cp.path)}>
            <OutsideText text={String(cp.path)} name />
            <span class="quiet"><OutsideText text={String(cp.reason ?? cp.action ?? '')} /></span>
            <Tag label={String(cp.status)} tone={cp.status === 'failed' ? 'bad' : cp.status === 'canceled' ? 'warn' : 'neutral'} />
          </div>
        ))}
      </div>
      <Tag label={jobStatusLabel(job)} tone={jobTone(job)} />
      <button
        type="button"
        class="icon-button"
        data-tip="Refresh hydrate-ready job"
        aria-label="Refresh hydrate-ready job"
        disabled={jobBusy !== null}
        onClick={() => void refreshHydrateReadyJob(false)}
      >
        {jobBusy === 'refresh' ? <SpinnerIcon size={14} class="spin" /> : <RefreshIcon size={14} />}
      </button>
      {active ? (
        <button
          type="button"
          class="icon-button"
          data-tip="Cancel hydrate-ready job"
          aria-label="Cancel hydrate-ready job"
          disabled={jobBusy !== null}
          onClick={() => void cancelHydrateReadyJob()}
        >
          {jobBusy === 'cancel' ? <SpinnerIcon size={14} class="spin" /> : <StopIcon size={14} />}
        </button>
      ) : null}
    </div>
  ) : null;

  return (
    <div class="projects-panel">
      {banner}
      {healthRefusal && !error ? (
        <div class="banner danger projects-error" role="alert">
          <OutsideText text={healthRefusal} />
        </div>
      ) : null}
      <div class="projects-search">
        <SearchIcon size={15} />
        <input
          type="text"
          aria-label="Search indexed projects"
          placeholder="path, branch, state"
          value={search}
          onInput={(event) => setSearch((event.currentTarget as HTMLInputElement).value)}
        />
        <Tag label={shown.length === projects.length ? String(shown.length) : `${shown.length}/${projects.length}`} tone="neutral" />
        {health?.available === true ? (
          <Tag label="daemon health" tone="good" />
        ) : ((overview ?? {}).readiness as Rec | undefined)?.available === true ? (
          <Tag label="local health" tone="neutral" />
        ) : null}
        {planAvailable ? (
          <Tag label={`${hydrateCount} hydrate`} tone="good" />
        ) : plan?.daemon_endpoint_configured === true ? (
          <Tag label="hydrate plan offline" tone="neutral" />
        ) : null}
        <button
          type="button"
          class="text-button compact"
          data-tip={queueTip}
          disabled={!canQueue}
          onClick={() => void queueHydrateReadyJob()}
        >
          {jobBusy === 'queue' ? <SpinnerIcon size={14} class="spin" /> : <HardDriveDownIcon size={14} />}
          Hydrate Ready
        </button>
      </div>
      <div class="projects-filters" role="group" aria-label="Project status filter">
        {STATUS_FILTERS.map((f) => (
          <button
            type="button"
            key={f.id}
            class={filter === f.id ? 'project-filter active' : 'project-filter'}
            aria-pressed={filter === f.id}
            title={f.title}
            onClick={() => setFilter(f.id)}
          >
            {f.label} <b>{counts[f.id]}</b>
          </button>
        ))}
      </div>
      {jobCard}
      {shown.length === 0 ? (
        <EmptyState title="No matching projects" detail="Adjust the project search or status filter." />
      ) : (
        <div class="project-rows">
          {shown.slice(0, limit).map(row)}
          {shown.length > ROW_LIMIT ? (
            <p class="quiet list-more">
              {showAll ? `All ${shown.length} matching projects are shown.` : `${shown.length - ROW_LIMIT} more ${plural(shown.length - ROW_LIMIT, 'project')} match.`}{' '}
              <button type="button" class="text-button compact" onClick={() => setShowAll(!showAll)}>
                {showAll ? `Show the first ${ROW_LIMIT}` : `Show all ${shown.length}`}
              </button>
            </p>
          ) : null}
        </div>
      )}
      {indexControl}
    </div>
  );
}
