// The shell's top bar: the section title, the workspace root box with its folder picker, and
// the palette, live refresh, native alerts, theme and refresh buttons.
import type { JSX } from 'preact';
import { themeLabel, type Theme } from '../shared';
import { ActivityIcon, BellIcon, FolderGitIcon, MoonIcon, RefreshIcon, SpinnerIcon, SunIcon, SunMoonIcon } from '../shared/icons';
import { PaletteTrigger } from './SearchPalette';
import { sectionTitle, type SectionKey } from './sections';
import { OutsideText } from '../shared/outsideText';

function themeIcon(theme: Theme): JSX.Element {
  if (theme === 'light') return <SunIcon size={16} />;
  if (theme === 'dark') return <MoonIcon size={16} />;
  return <SunMoonIcon size={16} />;
}

export function Topbar(props: {
  section: SectionKey;
  rootText: string;
  // The root box's own refusal in plain words (a folder that does not exist), shown under it in
  // the flow, so it wraps there and never narrows the box.
  rootProblem?: string | null;
  nativeAvailable: boolean;
  folderPicking: boolean;
  liveRefresh: boolean;
  backgroundRefreshing: boolean;
  alertsEnabled: boolean;
  alertBusy: boolean;
  alertsTip: string;
  theme: Theme;
  loading: boolean;
  onRootInput: (text: string) => void;
  onRootEnter: (text: string) => void;
  onPickFolder: () => void;
  onOpenPalette: () => void;
  onToggleLiveRefresh: () => void;
  onToggleAlerts: () => void;
  onCycleTheme: () => void;
  onRefresh: () => void;
}): JSX.Element {
  const { section, rootText, nativeAvailable, folderPicking, liveRefresh, backgroundRefreshing, alertsEnabled, alertBusy, alertsTip, theme, loading } = props;
  return (
    <header class="topbar">
      <div>
        <p class="eyebrow">Local control center</p>
        <h1>{sectionTitle(section)}</h1>
      </div>
      <div class="root-field">
        <div class="root-picker">
          <FolderGitIcon size={16} />
          <input
            type="text"
            aria-label="Workspace root"
            placeholder="Folder that holds your projects"
            aria-invalid={props.rootProblem ? 'true' : undefined}
            aria-describedby={props.rootProblem ? 'root-field-error' : undefined}
            value={rootText}
            onInput={(event) => props.onRootInput((event.currentTarget as HTMLInputElement).value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') props.onRootEnter((event.currentTarget as HTMLInputElement).value);
            }}
          />
          {nativeAvailable ? (
            <button
              type="button"
              class="icon-button"
              data-tip="Choose your code folder"
              aria-label="Choose your code folder"
              disabled={folderPicking}
              onClick={props.onPickFolder}
            >
              {folderPicking ? <SpinnerIcon size={16} class="spin" /> : <FolderGitIcon size={16} />}
            </button>
          ) : null}
          <PaletteTrigger onOpen={props.onOpenPalette} />
          <button
            type="button"
            class={liveRefresh ? 'icon-button active' : 'icon-button'}
            aria-pressed={liveRefresh}
            data-tip={liveRefresh ? 'Pause live refresh' : 'Resume live refresh'}
            aria-label={liveRefresh ? 'Pause live refresh' : 'Resume live refresh'}
            onClick={props.onToggleLiveRefresh}
          >
            {backgroundRefreshing ? <SpinnerIcon size={16} class="spin" /> : <ActivityIcon size={16} />}
          </button>
          <button
            type="button"
            class={alertsEnabled ? 'icon-button active' : 'icon-button'}
            aria-pressed={alertsEnabled}
            data-tip={alertsTip}
            aria-label={alertsTip}
            disabled={alertBusy}
            onClick={() => {
              if (!nativeAvailable) return;
              props.onToggleAlerts();
            }}
          >
            {alertBusy ? <SpinnerIcon size={16} class="spin" /> : <BellIcon size={16} />}
          </button>
          <button
            type="button"
            class="icon-button"
            data-tip={themeLabel(theme)}
            aria-label={themeLabel(theme)}
            onClick={props.onCycleTheme}
          >
            {themeIcon(theme)}
          </button>
          <button
            type="button"
            class="icon-button"
            data-tip="Refresh"
            aria-label="Refresh"
            disabled={loading}
            onClick={props.onRefresh}
          >
            {loading ? <SpinnerIcon size={16} class="spin" /> : <RefreshIcon size={16} />}
          </button>
        </div>
        {props.rootProblem ? (
          <span id="root-field-error" class="field-error root-field-error" role="alert">
            <OutsideText text={props.rootProblem} />
          </span>
        ) : null}
      </div>
    </header>
  );
}
