// What the core never checked, as the setup panels list it.
import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { NotCheckedList } from '../src/panels/workspace/setupWidgets';

describe('the not-checked list', () => {
  it('names each line visibly and isolated, and says how many more there are', () => {
    const host = document.createElement('div');
    const items = ['`Gemfile`: Ruby is not checked by Larkspan', 'evil\u202Egnp.exe', ...Array.from({ length: 6 }, (_, i) => `line ${i}`)];
    render(<NotCheckedList items={items} />, host);
    const lines = [...host.querySelectorAll('li bdi')].map((b) => b.textContent);
    expect(lines.slice(0, 2)).toEqual(['`Gemfile`: Ruby is not checked by Larkspan', 'evil⟨U+202E⟩gnp.exe']);
    expect(lines).toHaveLength(6);
    expect(host.textContent).toContain('2 more not checked.');
    expect(host.querySelector('[role="group"]')?.getAttribute('aria-label')).toBe('Not checked by Larkspan');
  });

  it('shows nothing when everything was checked', () => {
    const host = document.createElement('div');
    render(<NotCheckedList items={[]} />, host);
    expect(host.innerHTML).toBe('');
  });
});
