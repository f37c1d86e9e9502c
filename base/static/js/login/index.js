// The sign-in page: one button that leaves for the identity provider.
import Alpine from '../../lib/alpine.js';
import { openIdLogin } from '../../lib/brisel-alpine-tools.js';

Alpine.data('loginData', () => ({
  busy: false,
  async submit() {
    this.busy = true;
    try {
      await openIdLogin();
    } catch (error) {
      console.error('Failed to start the sign-in', error);
      this.busy = false;
    }
  },
}));
