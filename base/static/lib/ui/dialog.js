// A modal dialog added at the end of the page body and removed when one of its buttons is
// pressed. Title and message are set as text: markup in them is shown, never interpreted.
import { keepTabInside } from './focus.js';

let counter = 0;

// `content`, when given, is a node built by the caller (with text only) placed below the message.
export function openDialog({ title, message, tone, buttons, content }) {
  return new Promise((resolve) => {
    const id = `brisel-dialog-${++counter}`;
    const previousFocus = document.activeElement;
    const backdrop = document.createElement('div');
    backdrop.className = 'daxo-modal';
    const dialog = document.createElement('div');
    dialog.className = `daxo-modal__dialog is--compact${tone ? ` is--${tone}` : ''}`;
    dialog.setAttribute('role', tone === 'negative' || tone === 'warning' ? 'alertdialog' : 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-labelledby', `${id}-title`);
    dialog.setAttribute('aria-describedby', `${id}-message`);
    const heading = document.createElement('h2');
    heading.className = 'daxo-modal__title';
    heading.id = `${id}-title`;
    heading.textContent = title ?? window.location.host;
    const text = document.createElement('p');
    text.className = 'daxo-modal__message';
    text.id = `${id}-message`;
    text.textContent = message ?? '';
    const actions = document.createElement('div');
    actions.className = 'daxo-modal__actions';
    const close = (value) => {
      backdrop.remove();
      previousFocus?.focus?.();
      resolve(value);
    };
    for (const { label, value, style } of buttons) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = `daxo-button${style ? ` is--${style}` : ''}`;
      button.textContent = label;
      button.addEventListener('click', () => close(value));
      actions.append(button);
    }
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') close(buttons[0].value);
      keepTabInside(event, dialog);
    });
    dialog.append(heading);
    if (message) dialog.append(text);
    else dialog.removeAttribute('aria-describedby');
    if (content) dialog.append(content);
    dialog.append(actions);
    backdrop.append(dialog);
    document.body.append(backdrop);
    // A destructive question starts on its safe answer, so a stray Enter declines.
    (tone === 'negative' ? actions.firstElementChild : actions.lastElementChild).focus();
  });
}
