// <table class="daxo-table container-rows" data-partial="container-rows">: the entries of one list
// tab of a container (environment, ports, volumes, networks, extra hosts, labels) with the add
// form below them. Both pages of the container area use it inside a container's scope: the page
// provides `container` and the editing helpers of editor.js.
import { registerPartial } from '../components/partial.js';

const markup = `
  <thead>
    <tr>
      <template x-for="column in columns[container.selectedTab]" :key="column.field"><th x-text="text(column.label)"></th></template>
      <th class="container-rows__actions"><span class="daxo-sr-only" x-localize:actions></span></th>
    </tr>
  </thead>
  <tbody>
    <template x-for="(row, rowIndex) in container[container.selectedTab]" :key="container.selectedTab + '-' + rowIndex">
      <tr>
        <template x-for="column in columns[container.selectedTab]" :key="column.field">
          <td>
            <template x-if="column.kind === 'text'">
              <input class="daxo-input" x-model="row[column.field]" :required="column.required" :aria-label="text(column.label)">
            </template>
            <template x-if="column.kind === 'network'">
              <input class="daxo-input" x-model="container.networks[rowIndex]" required list="containers-network-names" :aria-label="text(column.label)">
            </template>
            <template x-if="column.kind === 'protocol'">
              <select class="daxo-select" x-model="row.protocol" :aria-label="text(column.label)">
                <template x-for="protocol in protocolsFor(row.protocol)" :key="protocol">
                  <option :value="protocol" :selected="protocol === row.protocol" x-text="protocolLabel(protocol)"></option>
                </template>
              </select>
            </template>
            <template x-if="column.kind === 'check'">
              <input type="checkbox" x-model="row[column.field]" :aria-label="text(column.label)">
            </template>
          </td>
        </template>
        <td class="container-rows__actions">
          <button type="button" class="daxo-button is--small" @click="removeEntry(container, container.selectedTab, rowIndex)" x-localize:container-remove-entry></button>
        </td>
      </tr>
    </template>
    <tr class="container-rows__add" data-add>
      <template x-for="column in columns[container.selectedTab]" :key="column.field">
        <td>
          <template x-if="column.kind === 'text' || column.kind === 'network'">
            <input class="daxo-input" :data-draft="column.field" x-model="container.drafts[container.selectedTab][column.field]"
                   :list="column.kind === 'network' ? 'containers-network-names' : null" :aria-label="text(column.label)"
                   :placeholder="text(column.label)" @keydown.enter.prevent="addEntry(container, container.selectedTab, $event)">
          </template>
          <template x-if="column.kind === 'protocol'">
            <select class="daxo-select" x-model="container.drafts.ports.protocol" :aria-label="text(column.label)">
              <template x-for="protocol in protocols" :key="protocol">
                <option :value="protocol" :selected="protocol === container.drafts.ports.protocol" x-text="protocolLabel(protocol)"></option>
              </template>
            </select>
          </template>
          <template x-if="column.kind === 'check'">
            <input type="checkbox" x-model="container.drafts[container.selectedTab][column.field]" :aria-label="text(column.label)">
          </template>
        </td>
      </template>
      <td class="container-rows__actions">
        <button type="button" class="daxo-button is--primary is--small" @click="addEntry(container, container.selectedTab, $event)" x-localize:container-add></button>
      </td>
    </tr>
  </tbody>
`;

registerPartial('container-rows', markup);
