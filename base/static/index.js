// Start script of the console.
import { setup, localize } from './lib/brisel-alpine-tools.js';
import { get } from './lib/brisel-http.js';
import { navariData } from './js/navari/pairing.js';

async function start() {
  const [de, en] = await Promise.all([get('/static/langs/de.json'), get('/static/langs/en.json')]);
  document.documentElement.lang = localizeLanguage();
  setup({
    defaultArea: 'servers',
    defaultPage: '',
    baseScriptPath: '/static/js/',
    storagePrefix: '/skyvane',
    routerBasePath: '/',
    openIdConfig: window.skyvaneOpenIdConfig,
    languages: { en, de },
    afterSetup(Alpine) {
      Alpine.data('globalData', navariData);
    },
  });
  document.title = `${localize({ key: 'title' })}`;
}

function localizeLanguage() {
  return (navigator.language || '').toLowerCase().startsWith('de') ? 'de' : 'en';
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
