// <aside class="daxo-card server-side-list" data-partial="server-side-list">: the list of servers
// beside a per-server page. The page's data provides `servers`, `selectedServer` and `select(server)`.
// A large fleet is drawn a hundred entries at a time as the list is scrolled, always far enough
// to hold the selected server.
import { registerPartial } from './partial.js';

const markup = `
<ul class="daxo-side-list" x-localize.aria-label:server-side-list-label>
  <template x-for="server in servers.slice(0, Math.max(sideListShown, servers.findIndex((s) => s.machineId === selectedServer?.machineId) + 1))"
            :key="server.machineId">
    <li><button type="button" class="daxo-side-list__item" :class="{ 'is--active': selectedServer?.machineId === server.machineId }"
                :aria-current="selectedServer?.machineId === server.machineId ? 'true' : null" @click="select(server)" x-text="server.hostname"></button></li>
  </template>
</ul>
<p class="daxo-empty server-side-list__none" x-show="servers.length === 0" x-localize:servers-overview-no-servers-message></p>`;

registerPartial('server-side-list', markup, {
  'x-data': '{ sideListShown: 100 }',
  'x-on:scroll.passive': 'if ($el.scrollTop + $el.clientHeight >= $el.scrollHeight - 400) sideListShown = $el.querySelectorAll("li").length + 100',
});
