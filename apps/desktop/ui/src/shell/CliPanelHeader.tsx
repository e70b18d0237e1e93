import type { JSX, VNode } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { PanelHeader } from '../shared';
import { CheckCircleIcon, TerminalIcon } from '../shared/icons';
import { OutsideText } from '../shared/outsideText';

async function copyText(text: string): Promise<boolean> {
  try {
    if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // The web view may refuse the clipboard interface; fall back to the copy command.
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.readOnly = true;
    area.style.position = 'absolute';
    area.style.left = '-9999px';
    document.body.appendChild(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    return copied;
  } catch {
    return false;
  }
}

export function CliPanelHeader({
  icon,
  title,
  action,
}: {
  icon: VNode<{ size?: number }>;
  title: string;
  action: string;
}): JSX.Element {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const onCopy = async () => {
    if (await copyText(action)) {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 1600);
    }
  };

  return (
    <PanelHeader
      icon={icon}
      title={title}
      action={
        <button
          type="button"
          class="ghost-button"
          data-tip={copied ? 'Copied' : `Copy CLI command: ${action}`}
          aria-label={`Copy CLI command for ${title}`}
          onClick={onCopy}
        >
          {copied ? <CheckCircleIcon size={16} /> : <TerminalIcon size={16} />}
        </button>
      }
    />
  );
}

export function CommandList({ commands }: { commands: string[] }): JSX.Element {
  return (
    <div class="command-list">
      {commands.map((command, index) => (
        <code key={`${index}:${command}`}>
          <OutsideText text={command} />
        </code>
      ))}
    </div>
  );
}
