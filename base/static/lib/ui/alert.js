import { openDialog } from './dialog.js';

// Resolves when the dialog is closed.
export function alert({ title, message, closeLabel = 'Close', negative = false, positive = false } = {}) {
  const tone = negative ? 'negative' : positive ? 'positive' : '';
  return openDialog({ title, message, tone, buttons: [{ label: closeLabel, value: undefined, style: tone || 'primary' }] });
}
