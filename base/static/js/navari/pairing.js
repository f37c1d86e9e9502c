// The pairing dialog of the menu: a QR code with the pairing address, the paired device's name
// once the phone has activated it, and beside it the paired devices with revocation.
import QRCodeStyling from '../../lib/qrcode-styling.js';
import { stream, get, httpDelete } from '../../lib/brisel-http.js';
import { localize, getLanguage } from '../../lib/brisel-alpine-tools.js';
import { confirm } from '../../lib/ui/confirm.js';
import { alert } from '../../lib/ui/alert.js';
import { keepTabInside } from '../../lib/ui/focus.js';

export function formatDate(value) {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleString(getLanguage() === 'de' ? 'de-DE' : 'en-GB', { dateStyle: 'medium', timeStyle: 'short' });
}

export function navariData() {
  return {
    navariLogin: { open: false, deviceRegistered: false, deviceName: '', opener: null },
    devices: { loading: false, error: false, list: [] },
    pairingAbort: null,
    formatDate,
    localize,
    keepTabInside,

    async openNavariLogin() {
      this.navariLogin.deviceRegistered = false;
      this.navariLogin.deviceName = '';
      this.pairingAbort?.abort();
      const abort = new AbortController();
      this.pairingAbort = abort;
      const events = await stream('/api/streaming/navari/login', abort.signal);
      const first = await events.next();
      if (first.done) throw new Error('the pairing stream ended before it sent an address');
      this.renderCode(first.value.data);
      this.navariLogin.opener = document.activeElement;
      this.navariLogin.open = true;
      this.$nextTick(() => this.$refs.navariClose?.focus());
      this.loadDevices();
      const second = await events.next().catch(() => ({ done: true }));
      if (second.done || abort.signal.aborted) return;
      this.navariLogin.deviceName = second.value.data;
      this.navariLogin.deviceRegistered = true;
      this.loadDevices();
    },

    closeNavariLogin() {
      this.navariLogin.open = false;
      this.navariLogin.opener?.focus?.();
      this.navariLogin.opener = null;
      this.pairingAbort?.abort();
      this.pairingAbort = null;
    },

    renderCode(address) {
      const target = this.$refs.qrCode;
      target.replaceChildren();
      const code = new QRCodeStyling({
        width: 448,
        height: 448,
        margin: 0,
        type: 'svg',
        data: address,
        image: `${window.location.origin}/static/img/navari.svg`,
        dotsOptions: { color: '#1d3461', type: 'rounded' },
        backgroundOptions: { color: 'transparent' },
        qrOptions: { typeNumber: 0, mode: 'Byte', errorCorrectionLevel: 'H' },
        imageOptions: { imageSize: 0.5, margin: 0, hideBackgroundDots: false },
      });
      code.append(target);
      target.dataset.address = address;
    },

    async loadDevices() {
      this.devices.loading = true;
      this.devices.error = false;
      try {
        this.devices.list = (await get('/api/management/navari/device')) ?? [];
      } catch (error) {
        console.error('Failed to load the paired devices', error);
        this.devices.error = true;
      } finally {
        this.devices.loading = false;
      }
    },

    async revokeDevice(device) {
      const approved = await confirm({
        title: localize({ key: 'navari-devices-revoke-title' }),
        message: localize({ key: 'navari-devices-revoke-message', values: { deviceName: device.deviceName } }),
        declineLabel: localize({ key: 'close' }),
        approveLabel: localize({ key: 'navari-devices-revoke' }),
        negative: true,
      });
      if (!approved) return;
      try {
        await httpDelete(`/api/management/navari/device/${encodeURIComponent(device.id)}`);
      } catch (error) {
        console.error('Failed to revoke the device', error);
        if (error.status !== 404) {
          await alert({
            title: localize({ key: 'navari-devices-revoke-failed-title' }),
            message: localize({ key: 'navari-devices-revoke-failed-message' }),
            closeLabel: localize({ key: 'close' }),
            negative: true,
          });
        }
      }
      await this.loadDevices();
    },
  };
}
