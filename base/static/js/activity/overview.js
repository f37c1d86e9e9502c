// The fleet-wide activity page: every entry of every server and of the fleet.
import Alpine from '../../lib/alpine.js';
import { activityTrail } from './trail.js';

Alpine.data('activityOverviewData', () => ({
  ...activityTrail(''),

  async init() {
    await this.loadActivity();
  },
}));
