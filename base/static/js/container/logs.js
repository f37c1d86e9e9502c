// The log of one container of the selected group: the snapshot, then the live log over an event
// stream until another container is chosen or the page is left.
import { get, stream } from '../../lib/brisel-http.js';

const pagePath = '/container/overview';
// A live log may run for hours; the view keeps the newest lines only.
export const maxLogLines = 5000;

export function appendLines(lines, entries, nextKey) {
  let key = nextKey;
  for (const entry of entries) lines.push({ key: key++, message: entry?.message ?? '' });
  if (lines.length > maxLogLines) lines.splice(0, lines.length - maxLogLines);
  return key;
}

export function groupLogs() {
  return {
    logContainer: null,
    logLines: [],
    logLoading: false,
    logFailed: false,
    logAbort: null,
    logKey: 0,

    stopLog() {
      this.logAbort?.abort();
      this.logAbort = null;
    },

    async selectLogContainer(name) {
      this.stopLog();
      this.logContainer = name;
      this.logLines = [];
      this.logFailed = false;
      // Groups load after the page has opened; a live log is only opened while it is shown.
      if (window.location.pathname !== pagePath) return;
      const abort = new AbortController();
      this.logAbort = abort;
      const [server, group, container] = [this.selectedServer.machineId, this.selectedGroup, name].map(encodeURIComponent);
      this.logLoading = true;
      try {
        const snapshot = (await get(`/api/management/server/${server}/container/${group}/${container}/logs`)) ?? [];
        if (abort.signal.aborted) return;
        this.logKey = appendLines(this.logLines, snapshot, this.logKey);
      } catch (error) {
        console.error('Failed to load the container log', error);
        if (!abort.signal.aborted) this.logFailed = true;
      } finally {
        if (!abort.signal.aborted) this.logLoading = false;
      }
      this.scrollLog();
      await this.followLog(`/api/streaming/server/${server}/docker/${group}/${container}/logs`, abort);
    },

    async followLog(url, abort) {
      try {
        const events = await stream(url, abort.signal);
        for await (const event of events) {
          if (!event.data) continue;
          let entry;
          try {
            entry = JSON.parse(event.data);
          } catch {
            continue;
          }
          this.logKey = appendLines(this.logLines, [entry], this.logKey);
          this.scrollLog();
        }
      } catch (error) {
        // A failed live log simply stops appending.
        if (!abort.signal.aborted) console.error('The live container log ended', error);
      }
    },

    scrollLog() {
      this.$nextTick(() => {
        const view = this.$refs.log;
        if (view) view.scrollTop = view.scrollHeight;
      });
    },
  };
}
