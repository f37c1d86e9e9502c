// Set-up of the console: sign-in state, routing glue, localisation and the shared directives.
import Alpine from './alpine.js';
import PineconeRouter from './pinecone-router.js';
import { UserManager } from './openid-client/index.js';

const settings = {
  storagePrefix: '',
  baseScriptPath: '/static/js/',
  routerBasePath: '/',
  languages: {},
};
let userManager = null;

const key = (name) => `${settings.storagePrefix}${name}`;

export const getAccessToken = () => localStorage.getItem(key('/api/access-token'));
export const setAccessToken = (token) => localStorage.setItem(key('/api/access-token'), token);
export const deleteAccessToken = () => localStorage.removeItem(key('/api/access-token'));
export const hasAccessToken = () => !!getAccessToken();
export const setRedirect = (path) => sessionStorage.setItem(key('/login/redirect'), path);
export const getRedirect = () => sessionStorage.getItem(key('/login/redirect'));

// Only paths of this console are return paths: never another origin.
function safeReturnPath(path) {
  return typeof path === 'string' && path.startsWith('/') && !path.startsWith('//') ? path : '/';
}

function currentPath() {
  const base = settings.routerBasePath.replace(/\/$/, '');
  const path = window.location.pathname.startsWith(base) ? window.location.pathname.slice(base.length) : window.location.pathname;
  return `${path || '/'}${window.location.search}`;
}

// The router carries the current query over to every path it goes to; each page reads its own
// query, so a query is dropped from the address before the router leaves for another path.
function dropQuery() {
  if (window.location.search) history.replaceState(history.state, '', window.location.pathname + window.location.hash);
}

function go(path, redirect) {
  dropQuery();
  return redirect ? window.PineconeRouter.context.redirect(path) : window.PineconeRouter.context.navigate(path);
}

// A page template that arrives after the operator has already left for another page (its fetch
// was still running) is taken out again, so that only the current page shows.
function keepOnlyCurrentPage(target) {
  new MutationObserver((changes) => {
    const route = window.PineconeRouter?.context?.route;
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.dataset?.route && route && node.dataset.route !== route) node.remove();
      }
    }
  }).observe(target, { childList: true });
}

function dropQueryOnLinks() {
  document.addEventListener('click', (event) => {
    const link = event.target.closest?.('a[href]');
    if (!link || link.hasAttribute('native') || link.target || event.metaKey || event.ctrlKey || event.shiftKey) return;
    const url = new URL(link.href, window.location.href);
    if (url.origin === window.location.origin) dropQuery();
  }, true);
}

export async function checkLogin() {
  if (!hasAccessToken()) return false;
  try {
    const user = await userManager?.getUser();
    return !!user && !user.expired;
  } catch (error) {
    console.error('Failed to read the sign-in state', error);
    return false;
  }
}

export async function openIdLogin() {
  await userManager.signinRedirect();
}

export function getLanguage() {
  return (navigator.language || '').toLowerCase().startsWith('de') && settings.languages.de ? 'de' : 'en';
}

export function localize({ key: name, values = {} }) {
  const english = settings.languages.en ?? {};
  const own = settings.languages[getLanguage()] ?? english;
  let text = own[name] || english[name] || '';
  return text.replace(/\{(\w+)\}/g, (whole, field) => (field in values ? String(values[field] ?? '') : whole));
}

function authenticationStore() {
  return {
    loggedIn: false,
    user: null,
    async login() {
      this.user = await userManager.getUser();
      this.loggedIn = true;
    },
    logout() {
      deleteAccessToken();
      userManager?.removeUser().catch(() => {});
      const path = currentPath();
      if (!path.startsWith('/login')) setRedirect(path);
      this.loggedIn = false;
      this.user = null;
      go('/login');
    },
    async needsLogin() {
      if (await checkLogin()) {
        const store = Alpine.store('authentication');
        if (!store.loggedIn) await store.login();
        return undefined;
      }
      setRedirect(currentPath());
      return go('/login', true);
    },
    async needsLogout() {
      if (await checkLogin()) return go('/', true);
      Alpine.store('authentication').loggedIn = false;
      return undefined;
    },
    async performLogin() {
      try {
        const user = await userManager.signinRedirectCallback();
        setAccessToken(user.access_token);
        await Alpine.store('authentication').login();
      } catch (error) {
        console.error('Sign-in failed', error);
        return go('/login', true);
      }
      const target = safeReturnPath(getRedirect());
      sessionStorage.removeItem(key('/login/redirect'));
      // Leaves the code and state of the sign-in out of the address and the history.
      return go(target, true);
    },
  };
}

function navigationStore(defaultArea, defaultPage) {
  return {
    area: defaultArea,
    page: defaultPage,
    navigate({ area, page }) {
      this.area = area;
      this.page = page;
    },
    async fetchScript({ route }) {
      const parts = route.split('/').filter(Boolean);
      const page = parts.length > 1 ? parts[parts.length - 1] : 'index';
      const area = parts.length > 1 ? parts[parts.length - 2] : parts[0];
      await import(`${settings.baseScriptPath}${area}/${page.replaceAll(':', '')}.js`);
      Alpine.store('navigation').navigate({ area, page });
    },
  };
}

function registerDirectives() {
  Alpine.directive('localize', (el, { value, modifiers: written, expression }, { evaluateLater, effect }) => {
    // Modifiers may stand before the key (x-localize.title:key) or after it (x-localize:key.title).
    const modifiers = written.map((m) => m.split(':')[0]);
    const values = expression ? evaluateLater(expression) : (done) => done({});
    effect(() => values((fields) => {
      const text = localize({ key: value, values: fields ?? {} });
      const attributes = modifiers.filter((m) => ['title', 'aria-label', 'placeholder'].includes(m));
      for (const attribute of attributes) el.setAttribute(attribute, text);
      if (modifiers.includes('html')) el.innerHTML = text;
      else if (attributes.length === 0) el.textContent = text;
    }));
  });
  Alpine.directive('active-route', (el, { modifiers, expression }, { effect }) => {
    effect(() => {
      const navigation = Alpine.store('navigation');
      const current = modifiers.includes('area') ? navigation.area : navigation.page;
      const active = current === expression && (modifiers.includes('area') || el.getAttribute('href')?.includes(`/${navigation.area}/`));
      el.classList.toggle('is--active', !!active);
      if (active) el.setAttribute('aria-current', 'page');
      else el.removeAttribute('aria-current');
    });
  });
  Alpine.directive('active', (el, { expression }, { evaluateLater, effect }) => {
    const read = evaluateLater(expression);
    effect(() => read((on) => el.classList.toggle('is--active', !!on)));
  });
}

export function setup({ defaultArea, defaultPage, baseScriptPath, storagePrefix, routerBasePath, openIdConfig, languages, afterSetup }) {
  settings.storagePrefix = storagePrefix ?? '';
  settings.baseScriptPath = baseScriptPath ?? settings.baseScriptPath;
  settings.routerBasePath = routerBasePath ?? '/';
  if (openIdConfig) {
    userManager = new UserManager({
      authority: openIdConfig.authority,
      client_id: openIdConfig.client_id,
      redirect_uri: `${window.location.origin}${settings.routerBasePath}/login/callback`,
      post_logout_redirect_uri: window.location.origin,
      scope: ['openid profile email offline_access', ...(openIdConfig.scopes ?? [])].join(' '),
      response_type: 'code',
    });
  }
  Alpine.plugin(PineconeRouter);
  if (languages && Object.keys(languages).length) settings.languages = languages;
  registerDirectives();
  dropQueryOnLinks();
  Alpine.store('loaded', false);
  Alpine.store('authentication', authenticationStore());
  Alpine.store('navigation', navigationStore(defaultArea, defaultPage));
  document.addEventListener('alpine:init', () => {
    window.PineconeRouter.settings.basePath = settings.routerBasePath;
    window.PineconeRouter.settings.templateTargetId = 'app';
  });
  keepOnlyCurrentPage(document.getElementById('app'));
  afterSetup?.(Alpine);
  window.Alpine = Alpine;
  Alpine.start();
  Alpine.store('loaded', true);
}
