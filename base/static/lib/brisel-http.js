// HTTP calls and event streams of the console. Every call carries the operator's access token;
// a 401 signs the operator out and resolves to nothing.
import { getAccessToken } from './brisel-alpine-tools.js';

export class HttpError extends Error {
  constructor(status, body, name = 'HttpError') {
    super(body?.message || `HTTP ${status}`);
    this.name = name;
    this.status = status;
    this.innerError = body?.innerError;
    this.plainError = body;
  }
}
export class BadRequestError extends HttpError { constructor(s, b) { super(s, b, 'BadRequestError'); } }
export class NotAllowedError extends HttpError { constructor(s, b) { super(s, b, 'NotAllowedError'); } }
export class NotFoundError extends HttpError { constructor(s, b) { super(s, b, 'NotFoundError'); } }
export class ConflictError extends HttpError { constructor(s, b) { super(s, b, 'ConflictError'); } }

const errorTypes = { 400: BadRequestError, 403: NotAllowedError, 404: NotFoundError, 409: ConflictError };

function signOut() {
  window.Alpine?.store('authentication')?.logout();
}

async function readError(response) {
  const text = await response.text().catch(() => '');
  try {
    return JSON.parse(text);
  } catch {
    return text ? { message: text } : undefined;
  }
}

function isEmpty(data) {
  return data === undefined || data === null || data === '';
}

export async function send(verb, url, data, contentType = 'application/json', additionalHeaders = {}, plain = false) {
  const headers = { 'Content-Type': contentType, ...additionalHeaders };
  const token = getAccessToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  let body;
  if (!isEmpty(data)) body = data instanceof Blob ? data : JSON.stringify(data);
  const response = await fetch(url, { method: verb, headers, body, credentials: 'same-origin' });
  if (response.status === 401) {
    signOut();
    return undefined;
  }
  if (!response.ok) {
    const error = errorTypes[response.status] ?? HttpError;
    throw new error(response.status, await readError(response));
  }
  const length = Number(response.headers.get('Content-Length') ?? '');
  if (response.status === 202 || response.status === 204 || verb === 'HEAD') return undefined;
  if (response.status === 201 && !(length > 0)) {
    const text = await response.text();
    return text ? JSON.parse(text) : undefined;
  }
  return plain ? response.text() : response.json();
}

export const get = (url) => send('GET', url);
export const getPlain = (url) => send('GET', url, undefined, 'application/json', {}, true);
export const head = (url) => send('HEAD', url);
export const put = (url, data) => send('PUT', url, data, isEmpty(data) ? '' : 'application/json');
export const post = (url, data) => send('POST', url, data, isEmpty(data) ? '' : 'application/json');
export const httpDelete = (url) => send('DELETE', url);
export const upload = (url, file) => send('PUT', url, file, file.type);
export const uploadPost = (url, file) => send('POST', url, file, file.type);

// Splits a server-sent event stream into events ({data, event, id, retry}). Ends when the body
// ends or when the abort signal has fired.
export async function* readEvents(body, abortSignal) {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let buffer = '';
  let event = null;
  const take = (line) => {
    if (line === '') {
      const done = event;
      event = null;
      return done;
    }
    const colon = line.indexOf(':');
    if (colon <= 0) return null;
    const field = line.slice(0, colon);
    const value = line.slice(colon + 1).replace(/^[ \t]+/, '');
    event ??= {};
    if (field === 'data') event.data = event.data === undefined ? value : `${event.data}\n${value}`;
    else if (field === 'event') event.event = value;
    else if (field === 'id') event.id = /^\d+$/.test(value) ? Number(value) : value;
    else if (field === 'retry' && /^\d+$/.test(value)) event.retry = Number(value);
    return null;
  };
  try {
    for (;;) {
      if (abortSignal?.aborted) return;
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let match;
      // A CR at the very end may be the first half of CR LF: wait for the next chunk.
      while ((match = /\r\n|\n|\r(?!$)/.exec(buffer))) {
        const line = buffer.slice(0, match.index);
        buffer = buffer.slice(match.index + match[0].length);
        if (abortSignal?.aborted) return;
        const complete = take(line);
        if (complete) yield complete;
      }
    }
    buffer += decoder.decode();
    for (const line of buffer.split(/\r\n|\n|\r/)) {
      const complete = take(line);
      if (complete) yield complete;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}

export async function stream(url, abortSignal) {
  const headers = { Accept: 'text/event-stream', 'Content-Type': 'application/json' };
  const token = getAccessToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(url, { headers, signal: abortSignal, credentials: 'same-origin' });
  if (response.status === 401) signOut();
  if (!response.ok) throw response;
  return readEvents(response.body, abortSignal);
}
