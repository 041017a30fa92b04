import { fireEvent, render } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import ConfirmDialog from './ConfirmDialog.svelte';
import DialogFrame from './DialogFrame.svelte';
import Logo from './Logo.svelte';
import ConfirmOwner from './testing/ConfirmOwner.svelte';
import { dialogCalls, installDialogPolyfill, pressEscape } from './testing/dialogPolyfill';

const settle = () => new Promise((r) => setTimeout(r, 5));
const content = createRawSnippet(() => ({ render: () => '<p class="content">Body</p>' }));

beforeAll(installDialogPolyfill);
beforeEach(() => (dialogCalls.showModal = 0));

describe('DialogFrame', () => {
  it('follows open: shown once for two opens, closed by the owner without onClose', async () => {
    const onClose = vi.fn();
    const view = render(DialogFrame, { open: true, onClose, children: content });
    const dialog = view.container.querySelector('dialog')!;
    expect(dialog.open).toBe(true);
    await view.rerender({ open: true, onClose, children: content });
    expect(dialogCalls.showModal).toBe(1);
    await view.rerender({ open: false, onClose, children: content });
    await settle();
    expect(dialog.open).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('reports a close of its own: the close button, dismiss, Escape', async () => {
    const onClose = vi.fn();
    const view = render(DialogFrame, { open: true, onClose, title: 'Export', children: content });
    const dialog = view.container.querySelector('dialog')!;
    const close = view.getByRole('button', { name: 'Close', hidden: true });
    expect(close.textContent).toBe('✕');
    await fireEvent.click(close);
    await settle();
    expect(onClose).toHaveBeenCalledTimes(1);

    dialog.showModal();
    (view.component as unknown as { dismiss: () => void }).dismiss();
    await settle();
    dialog.showModal();
    pressEscape(dialog);
    await settle();
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('draws a head only with a title or head content, and passes its sizes on', () => {
    const bare = render(DialogFrame, { open: true, children: content });
    expect(bare.container.querySelector('.head')).toBeNull();
    expect(bare.container.querySelector('.close')).toBeNull();
    const dialog = bare.container.querySelector('dialog')!;
    expect(dialog.style.getPropertyValue('--dialog-width')).toBe('min(32rem, 92vw)');
    expect(dialog.style.getPropertyValue('--dialog-pad')).toBe('var(--br-space-3)');
    expect(dialog.style.getPropertyValue('--dialog-bg')).toBe('var(--br-surface-2)');
    expect(dialog.classList.contains('centered')).toBe(false);

    const extra = createRawSnippet(() => ({ render: () => '<span class="extra">3 moves</span>' }));
    const headed = render(DialogFrame, { open: true, headExtra: extra, centered: true, children: content });
    const head = headed.container.querySelector('.head')!;
    expect(head.querySelector('h2')).toBeNull();
    expect([...head.children].map((c) => c.className.split(' ')[0])).toEqual(['extra', 'close']);
    expect(headed.container.querySelector('dialog')!.classList.contains('centered')).toBe(true);
  });
});

describe('ConfirmDialog', () => {
  it('confirming calls onConfirm once and never onCancel', async () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const view = render(ConfirmOwner, { onConfirm, onCancel });
    await fireEvent.click(view.getByRole('button', { name: 'Delete', hidden: true }));
    await settle();
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
    expect(view.container.querySelector('dialog')!.open).toBe(false);
  });

  it.each([
    ['the cancel button', (d: HTMLDialogElement) => fireEvent.click(d.querySelector('.actions button')!)],
    ['Escape', (d: HTMLDialogElement) => pressEscape(d)],
  ])('%s calls onCancel once and never onConfirm', async (_name, act) => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const view = render(ConfirmOwner, { onConfirm, onCancel });
    await act(view.container.querySelector('dialog')!);
    await settle();
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it.each([
    ['accent', undefined, 'Cancel', ['accent']],
    ['danger', 'Keep it', 'Keep it', ['accent', 'danger']],
  ] as const)('a %s dialog', (tone, cancelLabel, shownCancel, classes) => {
    const view = render(ConfirmOwner, { onConfirm: vi.fn(), onCancel: vi.fn(), tone, cancelLabel });
    const dialog = view.container.querySelector('dialog')!;
    const [cancel, confirm] = [...dialog.querySelectorAll('.actions button')];
    expect(cancel!.textContent).toBe(shownCancel);
    expect([...confirm!.classList].filter((c) => !c.startsWith('svelte-'))).toEqual(classes);
    expect(dialog.querySelector('.head')).toBeNull();
    expect(dialog.querySelector('h2')!.textContent).toBe('Delete this match?');
    expect(dialog.querySelector('.message')!.textContent!.trim()).toBe('It cannot be undone.');
    expect(dialog.style.getPropertyValue('--dialog-width')).toBe('min(22rem, 90vw)');
  });

  it('has no message block without a body', () => {
    const view = render(ConfirmDialog, {
      open: true,
      title: 'Sure?',
      confirmLabel: 'Yes',
      onConfirm: vi.fn(),
      onCancel: vi.fn(),
    });
    expect(view.container.querySelector('.message')).toBeNull();
  });
});

describe('Logo', () => {
  it('is a labelled image 500 by 80 at the height given', () => {
    const view = render(Logo, { height: 48 });
    const svg = view.getByRole('img', { name: 'Brindlemar' });
    expect(svg.getAttribute('viewBox')).toBe('0 0 500 80');
    expect(svg.getAttribute('height')).toBe('48');
    expect(svg.classList.contains('br-logo')).toBe(true);
    expect(render(Logo).container.querySelector('svg')!.getAttribute('height')).toBe('30');
  });
});
