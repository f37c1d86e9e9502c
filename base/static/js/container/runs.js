// The runs of the selected recurring container, newest first, and the output of the run chosen
// (the newest at first). A run that is still going is read again every few seconds until it ends.
import { get } from '../../lib/brisel-http.js';
import { isRunning, runDuration } from './recurring-form.js';

const runsStep = 20;
const pollMs = 3000;

export function recurringRuns() {
  return {
    runsFor: null,
    runs: [],
    runsLoading: false,
    runsFailed: false,
    shownRuns: runsStep,
    selectedRunId: null,
    runText: '',
    runLineCount: 0,
    linesLoading: false,
    linesFailed: false,
    pollTimer: null,
    isRunning,
    runDuration,

    stopRuns() {
      clearTimeout(this.pollTimer);
      this.pollTimer = null;
      this.runsFor = null;
      this.runs = [];
      this.selectedRunId = null;
      this.runText = '';
      this.runLineCount = 0;
      this.runsFailed = false;
      this.linesFailed = false;
    },

    runsUrl(id) {
      return `${this.recurringUrl(id)}/runs`;
    },

    // A method, not a getter: the page spreads this object into its own, which copies values.
    selectedRun() {
      return this.runs.find((r) => r.id === this.selectedRunId) ?? null;
    },

    async loadRuns(id) {
      this.stopRuns();
      this.runsFor = id;
      this.shownRuns = runsStep;
      this.runsLoading = true;
      await this.fetchRuns(id);
      if (this.runsFor !== id) return;
      this.runsLoading = false;
      if (this.runs.length > 0) await this.selectRun(this.runs[0]);
    },

    // True when the list was read; a failure keeps the list shown before.
    async fetchRuns(id) {
      try {
        const runs = (await get(this.runsUrl(id))) ?? [];
        if (this.runsFor !== id) return false;
        this.runs = runs;
        this.runsFailed = false;
        return true;
      } catch (error) {
        console.error('Failed to load the runs', error);
        if (this.runsFor === id) this.runsFailed = true;
        return false;
      }
    },

    async selectRun(run) {
      this.selectedRunId = run.id;
      this.runText = '';
      this.runLineCount = 0;
      this.linesLoading = true;
      await this.fetchLines(run.id);
      if (this.selectedRunId === run.id) this.linesLoading = false;
    },

    async fetchLines(runId) {
      const id = this.runsFor;
      try {
        const lines = (await get(`${this.runsUrl(id)}/${encodeURIComponent(runId)}/logs`)) ?? [];
        if (this.runsFor !== id || this.selectedRunId !== runId) return;
        // One text node: a run may write many thousands of lines.
        this.runText = lines.join('\n');
        this.runLineCount = lines.length;
        this.linesFailed = false;
      } catch (error) {
        console.error('Failed to load the output of the run', error);
        if (this.selectedRunId === runId) this.linesFailed = true;
      }
      this.pollWhileRunning();
    },

    // The refresh button and the poll: new runs appear. Whoever watched the newest run goes on
    // to the newer one; an older run chosen stays shown.
    async refreshRuns() {
      const id = this.runsFor;
      if (id === null) return;
      clearTimeout(this.pollTimer);
      const newest = this.runs[0]?.id ?? null;
      if (!(await this.fetchRuns(id))) return;
      const shown = this.selectedRun();
      if (shown && (shown.id !== newest || shown.id === this.runs[0].id)) await this.fetchLines(shown.id);
      else if (this.runs.length > 0) await this.selectRun(this.runs[0]);
    },

    pollWhileRunning() {
      clearTimeout(this.pollTimer);
      const shown = this.selectedRun();
      if (shown && isRunning(shown)) this.pollTimer = setTimeout(() => this.refreshRuns(), pollMs);
    },

    showOlderRuns() {
      this.shownRuns += runsStep;
    },
  };
}
