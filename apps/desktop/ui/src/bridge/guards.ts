// Every command result passes its guard before the UI stores or shows any of it. A guard
// throws an Error whose message is the refusal text; it never changes the result.
import {
  containsSecretMarker,
  containsSensitiveWord,
  hasControlCharacter,
  hasForeignTokenOrPem,
  isSafeAlertCode,
  isSafeAuthorizationUrl,
  isSafeDedupeKey,
  isSafeHresult,
  isSafeIssueCode,
  isSafePlatformKey,
  isSafeVersionText,
  isUnsafeTrayLabel,
} from './text-tests';

type Rec = Record<string, unknown>;
export type Guard = (result: unknown) => void;

export const CONTENT_FLAGS = ['file_contents_returned', 'secret_values_returned'];
export const TOKEN_AND_CONTENT_FLAGS = ['token_path_returned', 'token_value_returned', ...CONTENT_FLAGS];
export const EVENT_FLAGS = [
  'token_path_returned',
  'token_value_returned',
  'raw_event_returned',
  'detail_json_returned',
  ...CONTENT_FLAGS,
];
export const SESSION_FLAGS = [
  'session_tokens_returned',
  'session_token_hashes_returned',
  'token_path_returned',
  'file_contents_sent',
  'secret_values_sent',
  ...CONTENT_FLAGS,
];
export const PROJECT_FLAGS = [
  'remote_returned',
  'target_path_returned',
  'token_path_returned',
  'token_value_returned',
  ...CONTENT_FLAGS,
];
export const APPROVAL_FLAGS = [
  'token_value_returned',
  'token_path_returned',
  'raw_response_returned',
  'remote_returned',
  'target_returned',
  'ciphertext_returned',
  'ciphertext_hex_returned',
  ...CONTENT_FLAGS,
];
export const HISTORY_FLAGS = [
  'detail_json_returned',
  'ciphertext_bodies_returned',
  'ciphertext_hex_returned',
  'token_value_returned',
  'credential_values_returned',
  'remote_paths_returned',
  'target_paths_returned',
  ...CONTENT_FLAGS,
];

export const PERMISSION_STATES = ['granted', 'denied', 'prompt', 'prompt-with-rationale'];
export const PLATFORMS = ['windows', 'macos', 'linux', 'unknown'];
export const RUNTIME_CHANNELS = ['debug', 'release'];
export const ALERT_KINDS = [
  'job_failed',
  'approval_pending',
  'device_enrollment_pending',
  'device_enrollment_decided',
  'vault_pull_fulfilled',
  'lease_expiring',
  'daemon_offline',
  'readiness_attention',
];

function isObject(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function rec(value: unknown): Rec {
  return isObject(value) ? value : {};
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function refuse(text: string): never {
  throw new Error(text);
}

export function firstTrueFlag(value: unknown, flags: readonly string[]): string | undefined {
  const record = rec(value);
  return flags.find((flag) => record[flag] === true);
}

function anyTrue(value: unknown, flags: readonly string[]): boolean {
  return firstTrueFlag(value, flags) !== undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function sensitive(value: unknown): boolean {
  return typeof value === 'string' && containsSensitiveWord(value);
}

function isWholeInRange(value: unknown, low: number, high: number): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= low && value <= high;
}

// A guard made of one refusal text and one predicate that says when to refuse.
function simple(refusal: string, refused: (r: Rec) => boolean): Guard {
  return (result) => {
    if (refused(rec(result))) refuse(refusal);
  };
}

function flagsGuard(refusal: string, flags: readonly string[]): Guard {
  return simple(refusal, (r) => anyTrue(r, flags));
}

// ---- Shared checks that throw with a caller's label ----

export function assertFlagsFalse(label: string, value: unknown, flags: readonly string[]): void {
  const flag = firstTrueFlag(value, flags);
  if (flag !== undefined) refuse(`${label} included unsafe ${flag}`);
}

export function checkHostedMetadata(value: unknown, label: string): void {
  const t = typeof value === 'string' ? value : '';
  if (t.trim() === '' || t.length > 256 || containsSecretMarker(t) || hasControlCharacter(t)) {
    refuse(`${label} included unsafe metadata`);
  }
}

export function checkTokenPrefix(value: unknown, label: string): void {
  const t = (typeof value === 'string' ? value : '').trim();
  if (t === '' || t.length > 32 || hasControlCharacter(t) || hasForeignTokenOrPem(t)) {
    refuse(`${label} included unsafe token prefix`);
  }
}

export function checkSessionMetadata(value: unknown, label: string): void {
  const session = rec(value);
  checkHostedMetadata(session.session_prefix, `${label} prefix`);
  checkHostedMetadata(session.account_id, `${label} account`);
  checkHostedMetadata(session.org_id, `${label} org`);
  checkHostedMetadata(session.role, `${label} role`);
  for (const scope of list(session.scopes)) checkHostedMetadata(scope, `${label} scope`);
  if (session.label !== undefined && session.label !== null) checkHostedMetadata(session.label, `${label} label`);
}

// ---- Recursive guards ----

export type FlagRule = (key: string) => boolean;

const CLOUD_ACTIVITY_FLAGS = new Set([
  'token_path_returned',
  'token_value_returned',
  'raw_response_returned',
  'file_contents_returned',
  'secret_values_returned',
  'endpoint_returned',
  'token_env_returned',
]);

const REMOTE_COMMAND_FLAGS = new Set([
  'token_path_returned',
  'token_value_returned',
  'raw_response_returned',
  'command_args_returned',
  'execution_results_returned',
  'command_output_returned',
  'raw_execution_results_returned',
  'file_contents_returned',
  'secret_values_returned',
  'endpoint_returned',
  'token_env_returned',
  'command_label_returned',
  'reason_text_returned',
  'decision_reason_text_returned',
  'env_keys_returned',
  'cli_command_returned',
  'daemon_path_returned',
  'env_lease_ids_returned',
  'cloud_result_env_lease_ids_returned',
  'cloud_command_args_accepted',
  'cloud_command_output_accepted',
  'cloud_raw_execution_results_accepted',
  'cloud_file_contents_accepted',
  'cloud_secret_values_accepted',
  'apply_replay_file_contents_returned',
  'apply_replay_secret_values_returned',
  'apply_command_args_returned',
  'apply_command_output_returned',
  'apply_file_contents_returned',
  'apply_secret_values_returned',
  'project_rows_returned',
  'project_path_returned',
  'remote_returned',
  'target_returned',
  'result_returned',
  'error_returned',
]);

const DIRECT_TRANSFER_EXTRA = new Set(['capability_issued', 'issues_capability', 'runs_local_commands']);

export const cloudActivityRule: FlagRule = (key) => CLOUD_ACTIVITY_FLAGS.has(key);
export const remoteCommandRule: FlagRule = (key) => REMOTE_COMMAND_FLAGS.has(key);
export const directTransferRule: FlagRule = (key) =>
  key.endsWith('_returned') || key.endsWith('_accepted') || key.endsWith('_sent') || DIRECT_TRANSFER_EXTRA.has(key);

export function walkReplyForSecrets(label: string, value: unknown, rule: FlagRule): void {
  const walk = (node: unknown, path: string, key: string | undefined): void => {
    if (node === null || node === undefined) return;
    if (typeof node === 'string') {
      if (containsSecretMarker(node)) {
        refuse(`${label} response included secret-looking text at ${path || 'value'}; refusing to render`);
      }
      return;
    }
    if (node === true && key !== undefined && rule(key)) {
      refuse(`${label} response reported ${path}; refusing to render`);
    }
    if (Array.isArray(node)) {
      node.forEach((item, index) => walk(item, `${path}[${index}]`, undefined));
      return;
    }
    if (isObject(node)) {
      for (const [childKey, child] of Object.entries(node)) {
        walk(child, path ? `${path}.${childKey}` : childKey, childKey);
      }
    }
  };
  walk(value, '', undefined);
}

export function findSensitiveField(value: unknown, key?: string): string | undefined {
  if (value === true && key !== undefined) {
    if (key.endsWith('_returned') || key.endsWith('_accepted') || key.endsWith('_sent')) return key;
    return undefined;
  }
  if (typeof value === 'string') {
    return containsSecretMarker(value) ? (key ?? 'text') : undefined;
  }
  if (Array.isArray(value)) {
    for (const item of value) {
      const found = findSensitiveField(item, key);
      if (found !== undefined) return found;
    }
    return undefined;
  }
  if (isObject(value)) {
    for (const [childKey, child] of Object.entries(value)) {
      if (containsSecretMarker(childKey)) return childKey;
      const found = findSensitiveField(child, childKey);
      if (found !== undefined) return found;
    }
  }
  return undefined;
}

function walkGuard(label: string, rule: FlagRule): Guard {
  return (result) => walkReplyForSecrets(label, result, rule);
}

function sensitiveFieldGuard(label: string): Guard {
  return (result) => {
    const name = findSensitiveField(result);
    if (name !== undefined) refuse(`${label} included sensitive field ${name}; refusing to render`);
  };
}

// ---- Shell, refresh and live events ----

const OVERVIEW_REFUSAL = 'Desktop overview included sensitive fields; refusing to render';
const MANIFEST_FLAGS = ['remote_returned', ...CONTENT_FLAGS];

export const guardDesktopOverview: Guard = simple(OVERVIEW_REFUSAL, (r) => {
  if (anyTrue(r, CONTENT_FLAGS)) return true;
  const manifest = rec(r.manifest);
  if (anyTrue(manifest, MANIFEST_FLAGS)) return true;
  if (list(manifest.issues).some((issue) => anyTrue(issue, MANIFEST_FLAGS))) return true;
  const history = rec(r.vault_fulfillment_history);
  if (anyTrue(history, HISTORY_FLAGS)) return true;
  return list(history.events).some((event) => anyTrue(event, HISTORY_FLAGS));
});

const guardProjectHealth: Guard = (result) => {
  const r = rec(result);
  if (anyTrue(r, TOKEN_AND_CONTENT_FLAGS)) refuse('Project health response exposed token, file, or secret fields.');
  const entry = list(r.projects).find((p) => anyTrue(p, CONTENT_FLAGS));
  if (entry !== undefined) {
    refuse(`Project health for ${String(rec(entry).project ?? '')} exposed file contents or secret values.`);
  }
};

const PLAN_FLAGS = [
  'token_path_returned',
  'token_value_returned',
  'remote_returned',
  'target_path_returned',
  ...CONTENT_FLAGS,
];
const PLAN_ENTRY_FLAGS = ['remote_returned', 'target_path_returned', ...CONTENT_FLAGS];

const guardHydrationPlan: Guard = (result) => {
  const r = rec(result);
  const flag = firstTrueFlag(r, PLAN_FLAGS);
  if (flag !== undefined) refuse(`Project hydration plan exposed ${flag}.`);
  const entry = list(r.projects).find((p) => anyTrue(p, PLAN_ENTRY_FLAGS));
  if (entry !== undefined) {
    refuse(`Project hydration plan for ${String(rec(entry).path ?? '')} exposed private fields.`);
  }
};

const guardTrayStatus = simple('Desktop tray status response included unsafe fields; refusing to render', (r) => {
  if (anyTrue(r, EVENT_FLAGS)) return true;
  const labels = list(r.labels);
  if (labels.length > 6) return true;
  if (!['clear', 'warn', 'bad'].includes(String(r.attention_level))) return true;
  if (typeof r.attention_count === 'number' && r.attention_count > 999) return true;
  if (labels.some((label) => typeof label === 'string' && isUnsafeTrayLabel(label))) return true;
  return typeof r.attention_label === 'string' && isUnsafeTrayLabel(r.attention_label);
});

export const guardDaemonEventPoll = flagsGuard(
  'Daemon event poll response included unsafe fields; refusing to render',
  EVENT_FLAGS,
);

const guardSubscriptionStart = simple(
  'Daemon event subscription response included unsafe fields; refusing to render',
  (r) => r.event_name !== 'larkspan-daemon-events' || anyTrue(r, EVENT_FLAGS),
);

export const guardDaemonEventPayload: Guard = (payload) => {
  const r = rec(payload);
  if (anyTrue(r, EVENT_FLAGS)) refuse('Daemon event subscription payload included unsafe fields; refusing to render');
  guardDaemonEventPoll(r.result);
};

const guardAccessProfiles = flagsGuard('Cloud access profile response included sensitive fields; refusing to render', [
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'raw_keychain_error_returned',
  ...CONTENT_FLAGS,
]);

// ---- Workspace section ----

const guardAppUpdate = simple('App update response included unsafe fields; refusing to render', (r) => {
  if (anyTrue(r, ['updater_endpoint_returned', 'signing_material_returned', ...CONTENT_FLAGS])) return true;
  if (!isSafeVersionText(r.current_version)) return true;
  return r.latest_version !== undefined && r.latest_version !== null && !isSafeVersionText(r.latest_version);
});

function codesAreSafe(value: unknown, test: (code: unknown) => boolean): boolean {
  return Array.isArray(value) && value.every(test);
}

const guardReleasePreflight = simple('Desktop release preflight response included unsafe fields; refusing to render', (r) => {
  if (!PLATFORMS.includes(String(r.platform)) || !RUNTIME_CHANNELS.includes(String(r.runtime_channel))) return true;
  if (!codesAreSafe(r.blockers, isSafeIssueCode) || !codesAreSafe(r.warnings, isSafeIssueCode)) return true;
  if (!isWholeInRange(r.updater_endpoint_count, 0, 32)) return true;
  return anyTrue(r, [
    'config_path_returned',
    'raw_config_returned',
    'updater_endpoint_returned',
    'signing_material_returned',
    ...CONTENT_FLAGS,
  ]);
});

const SMOKE_COUNTS = [
  'artifact_count',
  'installer_artifact_count',
  'updater_artifact_count',
  'updater_signature_count',
  'signed_updater_pair_count',
  'zero_byte_artifact_count',
  'blocker_count',
  'warning_count',
];

const guardPackageSmoke = simple('Desktop release package smoke response included unsafe fields; refusing to render', (r) => {
  if (SMOKE_COUNTS.some((key) => !isWholeInRange(r[key], 0, 10000))) return true;
  if (!Array.isArray(r.issues) || r.issues.length > 64) return true;
  const badIssue = r.issues.some((issue) => {
    const i = rec(issue);
    if (!isSafeIssueCode(i.code)) return true;
    if (i.severity !== 'blocker' && i.severity !== 'warning') return true;
    return i.artifact_kind !== undefined && i.artifact_kind !== null && !isSafeIssueCode(i.artifact_kind);
  });
  if (badIssue) return true;
  if (r.manifest_kind !== 'app-package-smoke') return true;
  if (!isSafePlatformKey(r.platform)) return true;
  return anyTrue(r, [
    'file_names_returned',
    'file_paths_returned',
    'file_contents_returned',
    'signing_material_returned',
    'secret_values_returned',
  ]);
});

export const guardNotificationStatus = simple(
  'Desktop notification status response included unsafe fields; refusing to render',
  (r) => !PERMISSION_STATES.includes(String(r.permission_state)) || anyTrue(r, EVENT_FLAGS),
);

export const guardNotificationSend = simple(
  'Desktop notification send response included unsafe fields; refusing to render',
  (r) => {
    if (!ALERT_KINDS.includes(String(r.kind))) return true;
    if (!PERMISSION_STATES.includes(String(r.permission_state))) return true;
    if (anyTrue(r, EVENT_FLAGS)) return true;
    if (r.dedupe_key !== undefined && r.dedupe_key !== null && !isSafeDedupeKey(r.dedupe_key)) return true;
    return r.skipped_reason !== undefined && r.skipped_reason !== null && !isSafeAlertCode(r.skipped_reason);
  },
);

const guardNotificationPreflight = simple(
  'Desktop notification packaging preflight response included unsafe fields; refusing to render',
  (r) => {
    if (!PLATFORMS.includes(String(r.platform))) return true;
    if (!RUNTIME_CHANNELS.includes(String(r.runtime_channel))) return true;
    if (!PERMISSION_STATES.includes(String(r.permission_state))) return true;
    if (!codesAreSafe(r.blockers, isSafeAlertCode) || !codesAreSafe(r.warnings, isSafeAlertCode)) return true;
    return anyTrue(r, ['config_path_returned', 'raw_config_returned', ...TOKEN_AND_CONTENT_FLAGS]);
  },
);

function projectFlagsGuard(prefix: string): Guard {
  return (result) => {
    const flag = firstTrueFlag(result, PROJECT_FLAGS);
    if (flag !== undefined) refuse(`${prefix} exposed ${flag}.`);
  };
}

function deepContentFlag(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(deepContentFlag);
  if (!isObject(value)) return false;
  if (value.file_contents_returned === true || value.secret_values_returned === true) return true;
  return Object.values(value).some(deepContentFlag);
}

const guardPinPackageManager = simple(
  'Package manager pin response included sensitive fields; refusing to render',
  (r) => anyTrue(r, CONTENT_FLAGS) || deepContentFlag(r),
);

const BOOTSTRAP_REFUSAL = 'Setup bootstrap response included sensitive fields; refusing to render';

function bootstrapReviewRefused(r: Rec): boolean {
  if (anyTrue(r, CONTENT_FLAGS)) return true;
  if (sensitive(r.current_platform)) return true;
  const progress = rec(r.progress);
  if (anyTrue(progress, CONTENT_FLAGS)) return true;
  const badStep = list(progress.completed_steps).some((step) => {
    const s = rec(step);
    return [s.step_key, s.tool, s.option_code, s.platform].some(sensitive);
  });
  if (badStep) return true;
  const plan = rec(r.plan);
  if (anyTrue(plan, CONTENT_FLAGS)) return true;
  if (list(plan.tools).some((tool) => anyTrue(tool, CONTENT_FLAGS))) return true;
  const badGroup = list(plan.groups).some((group) => {
    const g = rec(group);
    return anyTrue(g, CONTENT_FLAGS) || sensitive(g.code) || list(g.tools).some(sensitive);
  });
  if (badGroup) return true;
  return list(plan.steps).some((step) => {
    const s = rec(step);
    return anyTrue(s, CONTENT_FLAGS) || list(s.commands).some(sensitive);
  });
}

const guardBootstrapReview = simple(BOOTSTRAP_REFUSAL, bootstrapReviewRefused);

const guardBootstrapRun: Guard = (result) => {
  const r = rec(result);
  const refused =
    anyTrue(r, ['stdout_returned', 'stderr_returned', ...CONTENT_FLAGS]) ||
    (r.error !== undefined && r.error !== null && sensitive(r.error)) ||
    [r.platform, r.tool, r.option_code, r.step_key, r.status].some(sensitive);
  if (refused) refuse('Setup bootstrap execution response included sensitive fields; refusing to render');
  guardBootstrapReview(r.review);
};

const BOOTSTRAP_JOB_FLAGS = ['command_text_returned', 'stdout_returned', 'stderr_returned'];

const guardBootstrapJob = simple(
  'Setup bootstrap daemon job response included sensitive fields; refusing to render',
  (r) => {
    if (anyTrue(r, ['result_returned', 'error_returned', ...BOOTSTRAP_JOB_FLAGS, ...TOKEN_AND_CONTENT_FLAGS])) {
      return true;
    }
    const badEntry = list(r.timeline).some((entry) => {
      const e = rec(entry);
      if (anyTrue(e, [...BOOTSTRAP_JOB_FLAGS, ...CONTENT_FLAGS])) return true;
      return [e.code, e.label, e.status, e.step_key, e.tool, e.option_code, e.platform].some(sensitive);
    });
    return badEntry || [r.kind, r.subject, r.status].some(sensitive);
  },
);

// ---- Projects and secrets sections ----

const guardHydrateReadyJob: Guard = (result) => {
  const r = rec(result);
  const flag = firstTrueFlag(r, ['result_returned', 'error_returned', ...PROJECT_FLAGS]);
  if (flag !== undefined) refuse(`Project hydrate-ready job exposed ${flag}.`);
  const checkpoint = list(r.checkpoints).find((c) => anyTrue(c, PLAN_ENTRY_FLAGS));
  if (checkpoint !== undefined) {
    refuse(`Project hydrate-ready checkpoint for ${String(rec(checkpoint).path ?? '')} exposed private fields.`);
  }
};

const guardSetupPlan = simple('Setup plan response included sensitive fields; refusing to render', (r) => {
  if (anyTrue(r, CONTENT_FLAGS)) return true;
  const actions = list(r.actions).map(rec);
  const blocked = list(r.blocked_actions).map(rec);
  if (actions.some((a) => anyTrue(a, CONTENT_FLAGS))) return true;
  if (blocked.some((b) => anyTrue(b.action, CONTENT_FLAGS))) return true;
  if ([r.status, r.readiness_state, r.readiness_headline, r.package_manager].some(sensitive)) return true;
  if (list(r.next_actions).some(sensitive)) return true;
  const actionWords = (a: Rec) => [a.code, a.target, a.action].some(sensitive);
  if (actions.some(actionWords)) return true;
  return blocked.some((b) => sensitive(b.reason) || actionWords(rec(b.action)));
});

const VERIFY_FLAGS = [...CONTENT_FLAGS, 'command_output_returned'];

const guardVerifyVersions: Guard = (result) => {
  const r = rec(result);
  if (anyTrue(r, VERIFY_FLAGS)) refuse('Setup verification response included sensitive fields');
  if (list(r.checks).some((check) => anyTrue(check, VERIFY_FLAGS))) {
    refuse('Setup verification check included sensitive fields');
  }
};

const guardEnvSetup = simple('Env setup response included sensitive fields; refusing to render', (r) => {
  if (anyTrue(r, CONTENT_FLAGS)) return true;
  if (list(r.actions).some((a) => anyTrue(a, CONTENT_FLAGS))) return true;
  return list(r.blocked_actions).some((b) => anyTrue(rec(b).action, CONTENT_FLAGS));
});

const guardVaultRecipientApproval = simple(
  'Vault recipient approval response included sensitive fields; refusing to render',
  (r) => {
    const top = [
      'token_value_returned',
      'token_hash_returned',
      'token_path_returned',
      'private_identity_returned',
      'ciphertext_returned',
      'ciphertext_hex_returned',
      'plaintext_values_returned',
      ...CONTENT_FLAGS,
      'raw_recipient_fingerprints_returned',
    ];
    if (anyTrue(r, top)) return true;
    const nested = ['recipient_fingerprints_returned', ...CONTENT_FLAGS];
    if (anyTrue(r.approval, nested)) return true;
    return r.approved_now !== undefined && r.approved_now !== null && anyTrue(r.approved_now, nested);
  },
);

// ---- Agents section ----

const guardAgentFulfillment = simple('Agent fulfillment response included sensitive fields; refusing to render', (r) => {
  if (anyTrue(r, [...APPROVAL_FLAGS, 'secret_values_written'])) return true;
  if (r.vault_pull === undefined || r.vault_pull === null) return false;
  return anyTrue(r.vault_pull, [
    'recipient_fingerprints_returned',
    'ciphertext_returned',
    'ciphertext_hex_returned',
    ...CONTENT_FLAGS,
    'secret_values_written',
  ]);
});

// ---- Hosted access, enrollment and replay ----

const ENROLLMENT_REQUEST_FLAGS = [
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'request_reasons_returned',
  'decision_reasons_returned',
  'file_contents_sent',
  'secret_values_sent',
  ...CONTENT_FLAGS,
];
const ENROLLMENT_FORBIDDEN_MEMBERS = ['reason', 'request_reason', 'decision_reason', 'workspace_ids', 'scopes', 'token'];
const ENROLLMENT_TEXT_MEMBERS = [
  'request_id',
  'org_id',
  'device_id',
  'display_name',
  'kind',
  'os',
  'arch',
  'requested_by_account_id',
  'requested_by_role',
  'decided_by_account_id',
  'status',
];

const guardEnrollmentRequest: Guard = (result) => {
  const r = rec(result);
  if (anyTrue(r, ENROLLMENT_REQUEST_FLAGS)) {
    refuse('Device enrollment request response included sensitive fields; refusing to render');
  }
  if (r.request === undefined || r.request === null) return;
  const request = rec(r.request);
  if (ENROLLMENT_FORBIDDEN_MEMBERS.some((member) => Object.prototype.hasOwnProperty.call(request, member))) {
    refuse('Device enrollment request metadata included unsafe fields; refusing to render');
  }
  if (ENROLLMENT_TEXT_MEMBERS.some((member) => typeof request[member] === 'string' && containsSecretMarker(request[member] as string))) {
    refuse('Device enrollment request metadata included token-shaped text; refusing to render');
  }
};

const AUTH_CONFIG_FLAGS = [
  'request_authenticated',
  'client_secret_returned',
  'provider_metadata_returned',
  'token_values_returned',
  'user_claims_returned',
  ...CONTENT_FLAGS,
];

const guardAuthLoginConfig: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop auth login config', r, AUTH_CONFIG_FLAGS);
  const login = rec(r.auth_login);
  assertFlagsFalse('desktop auth login response', login, AUTH_CONFIG_FLAGS.slice(1));
  if (login.oidc !== undefined && login.oidc !== null) {
    const oidc = rec(login.oidc);
    const endpoint = text(oidc.authorization_endpoint);
    if (endpoint !== undefined && containsSecretMarker(endpoint)) {
      refuse('desktop auth login oidc config included secret-like authorization endpoint');
    }
    assertFlagsFalse('desktop auth login oidc config', oidc, AUTH_CONFIG_FLAGS.slice(1));
  }
};

const AUTH_START_FLAGS = [
  'request_authenticated',
  'code_verifier_returned',
  'client_secret_returned',
  'provider_metadata_returned',
  'token_values_returned',
  'user_claims_returned',
  ...CONTENT_FLAGS,
];

export const guardAuthLoginStart: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop auth login start', r, AUTH_START_FLAGS);
  const login = rec(r.auth_login);
  assertFlagsFalse('desktop auth login start response', login, AUTH_START_FLAGS.slice(1));
  if (r.authorization_url_returned !== true) refuse('desktop auth login start did not return a browser URL');
  if (!isSafeAuthorizationUrl(login.authorization_url)) {
    refuse('desktop auth login start returned an unsafe authorization URL');
  }
};

const AUTH_CALLBACK_FLAGS = [
  'session_token_returned_to_ui',
  'session_token_hash_returned',
  'authorization_code_returned',
  'code_verifier_returned',
  'client_secret_returned',
  'provider_metadata_returned',
  'token_values_returned',
  'user_claims_returned',
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'provider_refresh_token_persisted',
  'provider_refresh_token_returned',
  'provider_logout_url_returned',
  ...CONTENT_FLAGS,
];

function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

const guardAuthLoginCallback: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop auth login callback', r, AUTH_CALLBACK_FLAGS);
  if (present(r.session_metadata)) {
    const prefix = text(rec(r.session_metadata).session_prefix);
    if (prefix !== undefined && containsSecretMarker(prefix)) {
      refuse('desktop auth login callback included secret-like session prefix');
    }
  }
  if (present(r.saved_profile)) {
    checkTokenPrefix(rec(r.saved_profile).token_prefix, 'desktop auth login callback profile prefix');
  }
  if (r.session_minted === true) {
    if (r.session_token_returned_once !== true) {
      refuse('desktop auth login callback did not confirm one-time session token return');
    }
    if (r.session_token_saved_to_keychain !== true || !present(r.saved_profile)) {
      refuse('desktop auth login callback did not save the session to the OS keychain');
    }
    if (rec(r.saved_profile).token_kind !== 'session') refuse('desktop auth login callback saved a non-session profile');
    if (!present(r.session_metadata)) refuse('desktop auth login callback minted a session without metadata');
  }
};

function currentSessionGuard(label: string): Guard {
  return (result) => {
    const r = rec(result);
    assertFlagsFalse(label, r, SESSION_FLAGS);
    if (r.accepted !== true) refuse(`${label} response was not accepted`);
    const session = rec(r.session);
    const prefix = text(session.session_prefix);
    if (prefix !== undefined && containsSecretMarker(prefix)) refuse(`${label} metadata included secret-like prefix`);
    if (session.org_id !== r.org_id) refuse(`${label} org did not match the request`);
  };
}

const guardSessionLogout: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop session logout', r, SESSION_FLAGS);
  if (r.accepted !== true) refuse('desktop session logout response was not accepted');
  if (present(r.provider_logout_url)) {
    const url = String(r.provider_logout_url);
    const plain = url.startsWith('http://') || url.startsWith('https://');
    if (!plain || /(token|secret|signature)=/i.test(url)) {
      refuse('desktop session logout provider URL was not a safe plain endpoint');
    }
  }
  const prefix = text(r.session_prefix);
  if (prefix !== undefined && containsSecretMarker(prefix)) {
    refuse('desktop session logout metadata included secret-like prefix');
  }
};

const ORG_LIST_FLAGS = [
  'session_tokens_returned',
  'session_token_hashes_returned',
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'file_contents_sent',
  'secret_values_sent',
  ...CONTENT_FLAGS,
];

const guardAccountOrgList: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop account org list', r, ORG_LIST_FLAGS);
  if (r.accepted !== true) refuse('desktop account org list response was not accepted');
  checkHostedMetadata(r.account_id, 'desktop account org list account');
  checkHostedMetadata(r.current_org_id, 'desktop account org list current org');
  checkHostedMetadata(r.current_session_prefix, 'desktop account org list session prefix');
  if (present(r.after_org_id)) checkHostedMetadata(r.after_org_id, 'desktop account org list after org');
  if (present(r.next_after_org_id)) checkHostedMetadata(r.next_after_org_id, 'desktop account org list next org');
  const limit = r.limit;
  if (typeof limit !== 'number' || !Number.isFinite(limit) || limit < 1) {
    refuse('desktop account org list reported an invalid limit');
  }
  const orgs = list(r.orgs);
  if (r.org_count !== orgs.length || orgs.length > limit) {
    refuse('desktop account org list reported inconsistent pagination');
  }
  const seen = new Set<unknown>();
  for (const entry of orgs) {
    const org = rec(entry);
    checkHostedMetadata(org.org_id, 'desktop account org list org');
    checkHostedMetadata(org.role, 'desktop account org list role');
    if (present(org.org_name)) checkHostedMetadata(org.org_name, 'desktop account org list name');
    if (seen.has(org.org_id)) refuse('desktop account org list reported duplicate org ids');
    seen.add(org.org_id);
  }
};

const ORG_SWITCH_FLAGS = [
  'session_token_returned_to_ui',
  'session_token_hash_returned',
  'token_value_returned',
  'token_hash_returned',
  'token_path_returned',
  'file_contents_sent',
  'secret_values_sent',
  ...CONTENT_FLAGS,
];

const guardAccountOrgSwitch: Guard = (result) => {
  const r = rec(result);
  assertFlagsFalse('desktop account org switch', r, ORG_SWITCH_FLAGS);
  if (Object.prototype.hasOwnProperty.call(r, 'session_token')) {
    refuse('desktop account org switch returned a raw session token to the UI');
  }
  if (r.accepted !== true) refuse('desktop account org switch response was not accepted');
  if (r.session_token_returned_once !== true || r.session_token_saved_to_keychain !== true) {
    refuse('desktop account org switch did not prove the one-time session was saved to the OS keychain');
  }
  const profile = rec(r.saved_profile);
  if (r.saved_profile_updated !== true || profile.token_kind !== 'session') {
    refuse('desktop account org switch did not update a saved hosted session profile');
  }
  checkHostedMetadata(r.account_id, 'desktop account org switch account');
  checkHostedMetadata(r.previous_org_id, 'desktop account org switch previous org');
  checkHostedMetadata(r.org_id, 'desktop account org switch org');
  checkHostedMetadata(r.previous_session_prefix, 'desktop account org switch previous session');
  checkSessionMetadata(r.session_metadata, 'desktop account org switch session');
  const session = rec(r.session_metadata);
  if (session.org_id !== r.org_id) refuse('desktop account org switch session org did not match the selected org');
  if (session.account_id !== r.account_id) {
    refuse('desktop account org switch session account did not match the account');
  }
  if (profile.org_id !== r.org_id) {
    refuse('desktop account org switch saved profile org did not match the selected org');
  }
  checkTokenPrefix(profile.token_prefix, 'desktop account org switch saved profile prefix');
};

// ---- ZorvelFS ----

function mountFails(mount: unknown): boolean {
  const m = rec(mount);
  return anyTrue(m, CONTENT_FLAGS) || list(m.actions).some((a) => anyTrue(a, CONTENT_FLAGS));
}

function entryFails(entry: unknown): boolean {
  return anyTrue(entry, CONTENT_FLAGS);
}

const TC = TOKEN_AND_CONTENT_FLAGS;
const dry = (r: Rec) => r.dry_run === true;
const unconfirmed = (r: Rec) => r.dry_run === false && r.confirm !== true;
const badHresult = (r: Rec) => present(r.hresult) && !isSafeHresult(r.hresult);

function providerJobRefusal(job: unknown): void {
  sensitiveFieldGuard('provider hydration job')(job);
}

const zorvelfsGuards: Record<string, Guard> = {
  preflight_zorvelfs: simple(
    'ZorvelFS preflight response included sensitive fields; refusing to render',
    (r) => anyTrue(r, CONTENT_FLAGS) || list(r.adapters).some(entryFails),
  ),
  list_zorvelfs_linux_fuse_mounts: simple(
    'ZorvelFS mount list response included sensitive fields; refusing to render',
    (r) => anyTrue(r, TC) || list(r.mounts).some(mountFails),
  ),
  dry_run_zorvelfs_linux_fuse_mount: simple(
    'ZorvelFS mount dry-run response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.native_api_called === true ||
      r.mutates_filesystem === true ||
      r.dry_run !== true ||
      r.started === true ||
      list(r.provider_hydration_requests).some(entryFails) ||
      (present(r.mount) && mountFails(r.mount)),
  ),
  start_zorvelfs_linux_fuse_mount: simple(
    'ZorvelFS mount start response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.dry_run === true ||
      list(r.provider_hydration_requests).some(entryFails) ||
      (present(r.mount) && mountFails(r.mount)),
  ),
  stop_zorvelfs_linux_fuse_mount: simple(
    'ZorvelFS mount stop response included sensitive fields; refusing to render',
    (r) => anyTrue(r, TC) || mountFails(r.mount),
  ),
  queue_zorvelfs_linux_fuse_read_hydration: (result) => {
    const r = rec(result);
    const request = rec(r.request);
    const refused =
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.native_api_called === true ||
      anyTrue(request, CONTENT_FLAGS) ||
      request.background_job_kind !== 'fs.provider.tree.hydrate' ||
      request.daemon_route !== '/fs/linux-fuse-read-hydration/run-background' ||
      request.daemon_method !== 'POST';
    if (refused) refuse('ZorvelFS read hydration response included unsafe fields; refusing to render');
    providerJobRefusal(r.job);
  },
  queue_zorvelfs_linux_fuse_ready_read_hydration: (result) => {
    const r = rec(result);
    const entries = list(r.entries).map(rec);
    const refused =
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.native_api_called === true ||
      entries.some((e) => anyTrue(e, CONTENT_FLAGS) || e.native_api_called === true || entryFails(e.request));
    if (refused) refuse('ZorvelFS ready read hydration response included unsafe fields; refusing to render');
    for (const entry of entries) providerJobRefusal(entry.job);
  },
  list_zorvelfs_native_operations: simple(
    'ZorvelFS native operations response included sensitive fields; refusing to render',
    (r) => anyTrue(r, TC) || list(r.operations).some(entryFails),
  ),
  stage_zorvelfs_native_operations: simple(
    'ZorvelFS native stage response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.native_api_called === true ||
      list(r.staged_operations).some(entryFails),
  ),
  consume_zorvelfs_linux_fuse_native_operations: simple(
    'ZorvelFS native operation consumption response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.native_api_called === true ||
      (dry(r) && r.mutates_sqlite_state === true) ||
      list(r.completed_operations).some(entryFails) ||
      list(r.would_complete_operations).some(entryFails),
  ),
  run_zorvelfs_native_worker: flagsGuard('ZorvelFS native worker response included unsafe fields; refusing to render', [
    'token_path_returned',
    'token_value_returned',
    'result_returned',
    'error_returned',
    ...CONTENT_FLAGS,
  ]),
  recover_zorvelfs_native_operations: simple(
    'ZorvelFS native recovery response included sensitive fields; refusing to render',
    (r) => anyTrue(r, TC) || list(r.recovered).some(entryFails),
  ),
  plan_zorvelfs_macos_file_provider_domain: simple(
    'macOS File Provider plan response included unsafe fields; refusing to render',
    (r) => anyTrue(r, TC) || r.mutates_filesystem === true || r.native_api_called === true,
  ),
  register_zorvelfs_macos_file_provider_domain: simple(
    'macOS File Provider registration response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      (dry(r) && anyTrue(r, ['native_api_called', 'register_attempted', 'registered'])) ||
      unconfirmed(r),
  ),
  unregister_zorvelfs_macos_file_provider_domain: simple(
    'macOS File Provider removal response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      r.user_data_deleted === true ||
      (dry(r) && anyTrue(r, ['native_api_called', 'remove_attempted', 'removed'])) ||
      unconfirmed(r),
  ),
  list_zorvelfs_macos_file_provider_domains: simple(
    'macOS File Provider domain list included unsafe fields; refusing to render',
    (r) => {
      if (anyTrue(r, TC) || r.mutates_filesystem === true) return true;
      const domains = list(r.domains).map(rec);
      if (r.domain_count !== domains.length) return true;
      return domains.some((d) => {
        const id = String(d.domain_identifier ?? '');
        return id.includes('/') || id.includes('\\') || id.length > 128 || String(d.display_name ?? '').length > 128;
      });
    },
  ),
  connect_zorvelfs_macos_file_provider_serve: simple(
    'macOS File Provider serve response included unsafe fields; refusing to render',
    (r) => anyTrue(r, TC) || (dry(r) && (r.connected === true || present(r.serve_id))) || unconfirmed(r),
  ),
  list_zorvelfs_macos_file_provider_serves: simple(
    'macOS File Provider serve list included unsafe fields; refusing to render',
    (r) => {
      if (anyTrue(r, TC)) return true;
      const serves = list(r.serves).map(rec);
      if (r.serve_count !== serves.length) return true;
      return serves.some((s) => {
        const source = String(s.source_label ?? '');
        return String(s.domain_identifier ?? '').length > 128 || source.length > 128 || source.includes('://');
      });
    },
  ),
  disconnect_zorvelfs_macos_file_provider_serve: flagsGuard(
    'macOS File Provider serve disconnect response included unsafe fields; refusing to render',
    TC,
  ),
  apply_zorvelfs_macos_file_provider_availability: simple(
    'macOS File Provider availability response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.workspace_files_deleted === true ||
      (dry(r) && (r.native_api_called === true || (typeof r.applied_count === 'number' && r.applied_count > 0))) ||
      unconfirmed(r) ||
      r.selected_count !== Number(r.pin_count ?? 0) + Number(r.evict_count ?? 0),
  ),
  register_zorvelfs_windows_cloud_sync_root: simple(
    'Windows Cloud Files registration response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      (dry(r) && anyTrue(r, ['mutates_filesystem', 'native_api_called', 'registration_attempted', 'registered'])) ||
      unconfirmed(r) ||
      badHresult(r),
  ),
  unregister_zorvelfs_windows_cloud_sync_root: simple(
    'Windows Cloud Files unregister response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.deletes_sync_root_directory === true ||
      (dry(r) && anyTrue(r, ['mutates_filesystem', 'native_api_called', 'unregister_attempted', 'unregistered'])) ||
      unconfirmed(r) ||
      badHresult(r),
  ),
  inspect_zorvelfs_windows_cloud_sync_root: simple(
    'Windows Cloud Files inspect response included unsafe fields; refusing to render',
    (r) => anyTrue(r, TC) || r.sync_root_identity_returned === true || r.mutates_filesystem === true || badHresult(r),
  ),
  create_zorvelfs_windows_cloud_placeholders: simple(
    'Windows Cloud Files placeholder response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      r.file_identity_returned === true ||
      (dry(r) && anyTrue(r, ['mutates_filesystem', 'mutates_sqlite_state', 'native_api_called'])) ||
      unconfirmed(r),
  ),
  apply_zorvelfs_windows_cloud_availability: simple(
    'Windows Cloud Files availability response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      (dry(r) && anyTrue(r, ['mutates_filesystem', 'mutates_sqlite_state', 'native_api_called'])) ||
      unconfirmed(r),
  ),
  repair_zorvelfs_windows_cloud_queue: simple(
    'Windows Cloud Files repair response included unsafe fields; refusing to render',
    (r) =>
      anyTrue(r, TC) ||
      anyTrue(r, ['sync_root_identity_returned', 'operation_paths_returned', 'operation_errors_returned']) ||
      r.mutates_filesystem === true ||
      (dry(r) && r.mutates_sqlite_state === true) ||
      unconfirmed(r),
  ),
  connect_zorvelfs_windows_cloud_sync_root: simple(
    'Windows Cloud Files serve connect result reported unsafe fields.',
    (r) =>
      anyTrue(r, TC) ||
      r.mutates_filesystem === true ||
      (dry(r) && anyTrue(r, ['connect_attempted', 'connected', 'native_api_called'])),
  ),
  list_zorvelfs_windows_cloud_connections: flagsGuard(
    'Windows Cloud Files serve connection list reported unsafe fields.',
    TC,
  ),
  disconnect_zorvelfs_windows_cloud_connection: flagsGuard(
    'Windows Cloud Files serve disconnect result reported unsafe fields.',
    TC,
  ),
};

// ---- The table ----

function same(guard: Guard, ...commands: string[]): Record<string, Guard> {
  return Object.fromEntries(commands.map((command) => [command, guard]));
}

export const responseGuards: Record<string, Guard> = {
  get_desktop_overview: guardDesktopOverview,
  get_desktop_project_health: guardProjectHealth,
  get_desktop_project_hydration_plan: guardHydrationPlan,
  update_desktop_tray_status: guardTrayStatus,
  poll_daemon_events: guardDaemonEventPoll,
  start_daemon_event_subscription: guardSubscriptionStart,
  stop_daemon_event_subscription: flagsGuard(
    'Daemon event subscription stop response included unsafe fields; refusing to render',
    EVENT_FLAGS,
  ),
  ...same(
    guardAccessProfiles,
    'list_cloud_access_profiles',
    'save_cloud_access_profile',
    'forget_cloud_access_profile',
    'check_cloud_access_profile_health',
  ),

  ...same(guardAppUpdate, 'check_desktop_update', 'install_desktop_update'),
  get_desktop_release_preflight: guardReleasePreflight,
  check_desktop_release_package_smoke: guardPackageSmoke,
  get_desktop_notification_status: guardNotificationStatus,
  send_desktop_notification: guardNotificationSend,
  get_desktop_notification_packaging_preflight: guardNotificationPreflight,
  repair_desktop_project_remote: projectFlagsGuard('Project remote repair response'),
  pin_package_manager: guardPinPackageManager,
  // The System panel drops a refused status silently, so this text never reaches the banner.
  get_desktop_telemetry: flagsGuard('Desktop telemetry status included sensitive fields; refusing to render', [
    ...CONTENT_FLAGS,
    'crash_messages_recorded',
  ]),
  ...same(guardBootstrapReview, 'review_setup_bootstrap', 'set_setup_bootstrap_step_completed'),
  run_setup_bootstrap_command: guardBootstrapRun,
  ...same(
    guardBootstrapJob,
    'queue_setup_bootstrap_command_job',
    'get_setup_bootstrap_command_job',
    'cancel_setup_bootstrap_command_job',
  ),
  list_provider_hydration_jobs: sensitiveFieldGuard('provider hydration job list'),
  get_provider_hydration_job: sensitiveFieldGuard('provider hydration job'),
  retry_provider_hydration_job: sensitiveFieldGuard('provider hydration job retry'),
  replay_provider_hydration_jobs: sensitiveFieldGuard('provider hydration replay'),

  hydrate_desktop_project: projectFlagsGuard('Project hydrate response'),
  register_desktop_project: projectFlagsGuard('Project registration response'),
  ...same(
    guardHydrateReadyJob,
    'queue_project_hydrate_ready_job',
    'get_project_hydrate_ready_job',
    'cancel_project_hydrate_ready_job',
  ),
  review_setup_plan: guardSetupPlan,
  verify_setup_versions: guardVerifyVersions,
  ...same(guardEnvSetup, 'plan_env_setup', 'apply_env_setup'),
  list_secret_leases: flagsGuard('Secret lease response included sensitive fields; refusing to render', CONTENT_FLAGS),
  revoke_secret_lease: flagsGuard(
    'Secret lease revoke response included sensitive fields; refusing to render',
    CONTENT_FLAGS,
  ),
  review_vault_recipient_approval: guardVaultRecipientApproval,

  submit_agent_approval: flagsGuard(
    'Agent approval response included sensitive fields; refusing to render',
    APPROVAL_FLAGS,
  ),
  submit_agent_fulfillment: guardAgentFulfillment,
  check_vault_fulfillment_policy: flagsGuard(
    'Vault fulfillment policy check included sensitive fields; refusing to render',
    ['policy_path_returned', ...CONTENT_FLAGS],
  ),
  list_remote_command_inbox: walkGuard('remote command inbox', remoteCommandRule),
  decide_remote_command: walkGuard('remote command decision', remoteCommandRule),
  execute_remote_command: walkGuard('remote command execution', remoteCommandRule),
  ...same(
    walkGuard('remote command execution job', remoteCommandRule),
    'queue_remote_command_execution',
    'get_remote_command_execution_job',
    'cancel_remote_command_execution_job',
  ),
  list_remote_command_execution_jobs: walkGuard('remote command execution job list', remoteCommandRule),
  list_remote_command_results: walkGuard('remote command result list', remoteCommandRule),

  list_cloud_events: walkGuard('cloud activity', cloudActivityRule),
  list_direct_transfer_inbox: walkGuard('direct transfer inbox', directTransferRule),
  create_direct_transfer_request: walkGuard('direct transfer create', directTransferRule),
  decide_direct_transfer_request: walkGuard('direct transfer decision', directTransferRule),
  run_direct_transfer_provider_request: walkGuard('direct transfer provider run', directTransferRule),
  ...same(
    walkGuard('direct transfer provider run job', directTransferRule),
    'queue_direct_transfer_provider_request',
    'get_direct_transfer_provider_run_job',
    'cancel_direct_transfer_provider_run_job',
  ),
  retry_direct_transfer_provider_run_job: walkGuard('direct transfer provider run job retry', directTransferRule),
  list_direct_transfer_provider_run_jobs: walkGuard('direct transfer provider run job list', directTransferRule),
  replay_direct_transfer_provider_run_jobs: walkGuard('direct transfer provider run replay', directTransferRule),
  submit_device_enrollment: flagsGuard('Enrollment response included sensitive fields; refusing to render', [
    'token_value_returned',
    'token_path_returned',
    ...CONTENT_FLAGS,
  ]),
  ...same(guardEnrollmentRequest, 'request_device_enrollment', 'get_device_enrollment_request_status'),
  list_cloud_workspaces: flagsGuard('Workspace list response included sensitive fields; refusing to render', [
    'token_value_returned',
    'token_hash_returned',
    'token_path_returned',
    'file_contents_sent',
    'secret_values_sent',
    ...CONTENT_FLAGS,
  ]),
  apply_workspace_replay: flagsGuard('Workspace replay response included sensitive fields; refusing to render', [
    'token_value_returned',
    'token_path_returned',
    'file_contents_sent',
    'secret_values_sent',
    ...CONTENT_FLAGS,
  ]),
  get_auth_login_config: guardAuthLoginConfig,
  start_auth_login: guardAuthLoginStart,
  complete_auth_login_callback: guardAuthLoginCallback,
  get_current_cloud_session: currentSessionGuard('desktop current session'),
  renew_current_cloud_session: currentSessionGuard('desktop session renew'),
  logout_current_cloud_session: guardSessionLogout,
  list_current_account_orgs: guardAccountOrgList,
  switch_current_account_org: guardAccountOrgSwitch,

  ...zorvelfsGuards,
};

// Results of these commands carry no disclosure record and pass unchecked.
export const UNGUARDED_COMMANDS = [
  'suggest_desktop_workspace_root',
  'pick_desktop_workspace_root',
  'install_cli_tool',
  'get_sync_provider_config',
  'save_sync_provider_config',
  'clear_sync_provider_config',
  'get_sync_now_status',
  'run_workspace_sync_now',
  'run_workspace_sync_pull',
  'set_desktop_telemetry_settings',
  'export_desktop_telemetry',
];

// Runs the command's guard; a command the table does not know is refused rather than
// shown unchecked, so a new command cannot slip past review.
export function guardResponse<T>(command: string, result: T): T {
  const guard = responseGuards[command];
  if (guard) {
    guard(result);
  } else if (!UNGUARDED_COMMANDS.includes(command)) {
    refuse(`${command} response has no response guard; refusing to render`);
  }
  return result;
}
