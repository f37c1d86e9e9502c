import { openDialog } from './dialog.js';

// Resolves to true when approved, false when declined (or dismissed with Escape).
export function confirm({ title, message, declineLabel = 'No', approveLabel = 'Yes', negative = false, warning = false, content } = {}) {
  const tone = negative ? 'negative' : warning ? 'warning' : '';
  return openDialog({
    title,
    message,
    tone,
    content,
    buttons: [
      { label: declineLabel, value: false },
      { label: approveLabel, value: true, style: tone || 'primary' },
    ],
  });
}
