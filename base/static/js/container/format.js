// How the container area shows times and the server's reasons for a refusal.

// Docker's zero time: a container that has not exited yet.
export const notFinished = '0001-01-01T00:00:00Z';

export function formatTime(value) {
  if (!value || value === notFinished) return '';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString();
}

// What the server said about a failure, for the operator: its message and, on a line of its
// own, the cause's text when it gives one (the compose conversion names line, key and reason).
export function failureDetail(error) {
  const inner = error?.innerError;
  const cause = typeof inner === 'string' ? inner : inner?.error ?? inner?.message;
  return [error?.plainError?.message, cause].filter(Boolean).join('\n');
}
