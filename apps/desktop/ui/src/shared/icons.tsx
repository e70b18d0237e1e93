// Simple stroked icons on a 24-unit grid, drawn in the current text colour.
import type { ComponentChildren, JSX } from 'preact';

export interface IconProps {
  size?: number;
  class?: string;
  'aria-label'?: string;
  title?: string;
}

export type IconComponent = (props: IconProps) => JSX.Element;

function icon(children: ComponentChildren): IconComponent {
  return function Icon({ size = 24, class: className, title, ...rest }: IconProps) {
    const labelled = rest['aria-label'] !== undefined || title !== undefined;
    return (
      <svg
        xmlns="http://www.w3.org/2000/svg"
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        stroke-width="2"
        stroke-linecap="round"
        stroke-linejoin="round"
        class={className}
        aria-hidden={labelled ? undefined : 'true'}
        aria-label={rest['aria-label']}
        role={labelled ? 'img' : undefined}
      >
        {title ? <title>{title}</title> : null}
        {children}
      </svg>
    );
  };
}

const SpinnerShape = icon(<path d="M21 12a9 9 0 1 1-6.2-8.56" />);
// Marked so tests (and styles) can tell a busy control from a ready one.
export const SpinnerIcon: IconComponent = (props) => SpinnerShape({ ...props, class: props.class ? `spinner ${props.class}` : 'spinner' });
export const PreviewIcon = icon(
  <>
    <circle cx="11" cy="11" r="7" />
    <path d="m21 21-4.3-4.3M8.5 11l1.8 1.8 3.2-3.3" />
  </>,
);
export const RefreshIcon = icon(
  <>
    <path d="M20 11a8 8 0 0 0-14.5-4.5L4 8" />
    <path d="M4 3v5h5" />
    <path d="M4 13a8 8 0 0 0 14.5 4.5L20 16" />
    <path d="M20 21v-5h-5" />
  </>,
);
export const RetryIcon = icon(
  <>
    <path d="M3 12a9 9 0 1 0 3-6.7L3 8" />
    <path d="M3 3v5h5" />
  </>,
);
export const PlayIcon = icon(<path d="M7 4v16l13-8z" />);
export const SaveIcon = icon(
  <>
    <path d="M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z" />
    <path d="M7 3v5h8V3M7 21v-7h10v7" />
  </>,
);
export const StopIcon = icon(
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="m15 9-6 6M9 9l6 6" />
  </>,
);
export const CheckCircleIcon = icon(
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="m8 12 3 3 5-6" />
  </>,
);
export const ShieldCheckIcon = icon(
  <>
    <path d="M12 3 4 6v6c0 4.5 3.4 8.3 8 9 4.6-.7 8-4.5 8-9V6z" />
    <path d="m9 12 2 2 4-4" />
  </>,
);
export const TrashIcon = icon(
  <>
    <path d="M4 7h16M10 11v6M14 11v6" />
    <path d="M6 7l1 13h10l1-13M9 7V4h6v3" />
  </>,
);
export const WarningIcon = icon(
  <>
    <path d="M12 3 2 20h20z" />
    <path d="M12 10v4M12 17h.01" />
  </>,
);
export const TerminalIcon = icon(
  <>
    <rect x="3" y="4" width="18" height="16" rx="2" />
    <path d="m7 9 3 3-3 3M13 15h4" />
  </>,
);
export const CopyIcon = icon(
  <>
    <rect x="9" y="9" width="11" height="11" rx="2" />
    <path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1" />
  </>,
);
export const ExternalIcon = icon(
  <>
    <path d="M14 4h6v6M20 4l-9 9" />
    <path d="M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5" />
  </>,
);
export const CloseIcon = icon(<path d="M6 6l12 12M18 6 6 18" />);
export const ChevronRightIcon = icon(<path d="m9 6 6 6-6 6" />);
export const SearchIcon = icon(
  <>
    <circle cx="11" cy="11" r="7" />
    <path d="m21 21-4.3-4.3" />
  </>,
);
export const HardDriveDownIcon = icon(
  <>
    <rect x="3" y="13" width="18" height="7" rx="2" />
    <path d="M12 3v7M9 7l3 3 3-3M7 17h.01" />
  </>,
);
export const CloudIcon = icon(<path d="M7 18a5 5 0 1 1 1-9.9A6 6 0 0 1 19.5 10 4 4 0 0 1 18 18z" />);
export const ServerCogIcon = icon(
  <>
    <rect x="3" y="3" width="18" height="7" rx="2" />
    <path d="M7 6.5h.01M3 14h9M7 17.5h.01" />
    <circle cx="18" cy="17" r="2.5" />
    <path d="M18 13v1.5M18 19.5V21M14 17h1.5M20.5 17H22" />
  </>,
);
export const MonitorCogIcon = icon(
  <>
    <rect x="2" y="3" width="20" height="14" rx="2" />
    <path d="M8 21h8M12 17v4" />
    <circle cx="12" cy="10" r="2.5" />
    <path d="M12 5.5V7M12 13v1.5M7.5 10H9M15 10h1.5" />
  </>,
);
export const FolderGitIcon = icon(
  <>
    <path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
    <circle cx="12" cy="13" r="2" />
    <path d="M7 13h3M14 13h3" />
  </>,
);
export const BranchIcon = icon(
  <>
    <circle cx="6" cy="5" r="2" />
    <circle cx="6" cy="19" r="2" />
    <circle cx="18" cy="7" r="2" />
    <path d="M6 7v10M18 9c0 5-6 4-11 8" />
  </>,
);
export const KeyIcon = icon(
  <>
    <circle cx="8" cy="15" r="4" />
    <path d="m11 12 9-9M17 6l3 3M15 8l2 2" />
  </>,
);
export const RobotIcon = icon(
  <>
    <rect x="4" y="8" width="16" height="12" rx="3" />
    <path d="M12 4v4M9 14h.01M15 14h.01M2 13v3M22 13v3" />
    <circle cx="12" cy="3" r="1" />
  </>,
);
export const DatabaseZapIcon = icon(
  <>
    <ellipse cx="11" cy="5" rx="8" ry="3" />
    <path d="M3 5v14c0 1.7 3.6 3 8 3M19 5v6M3 12c0 1.7 3.6 3 8 3" />
    <path d="m19 14-3 4h4l-3 4" />
  </>,
);
export const ActivityIcon = icon(<path d="M3 12h4l3-8 4 16 3-8h4" />);
export const BellIcon = icon(
  <>
    <path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4z" />
    <path d="M10 21h4" />
  </>,
);
export const SlidersIcon = icon(
  <>
    <path d="M4 6h9M17 6h3M4 18h3M11 18h9" />
    <circle cx="15" cy="6" r="2" />
    <circle cx="9" cy="18" r="2" />
  </>,
);
export const PackageCheckIcon = icon(
  <>
    <path d="M21 8 12 3 3 8v8l9 5 4-2.2" />
    <path d="M3 8l9 5 9-5M12 13v8" />
    <path d="m16 17 2 2 4-4" />
  </>,
);
export const SunIcon = icon(
  <>
    <circle cx="12" cy="12" r="4" />
    <path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
  </>,
);
export const MoonIcon = icon(<path d="M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z" />);
export const SunMoonIcon = icon(
  <>
    <path d="M12 3a9 9 0 1 0 0 18z" />
    <path d="M12 3a9 9 0 0 1 0 18" stroke-dasharray="2 3" />
  </>,
);
export const SparklesIcon = icon(
  <>
    <path d="M10 3l1.8 4.7L16.5 9.5l-4.7 1.8L10 16l-1.8-4.7L3.5 9.5l4.7-1.8z" />
    <path d="M18 14l.8 2.2L21 17l-2.2.8L18 20l-.8-2.2L15 17l2.2-.8z" />
  </>,
);
export const WifiOffIcon = icon(
  <>
    <path d="M2 2l20 20M8.5 16.5a5 5 0 0 1 7 0M5 12.5a10 10 0 0 1 5-2.6M19 12.5a10 10 0 0 0-2.3-1.7M2 8.8a15 15 0 0 1 4.2-2.7M22 8.8A15 15 0 0 0 11 5" />
    <path d="M12 20h.01" />
  </>,
);
export const FolderIcon = FolderGitIcon;
