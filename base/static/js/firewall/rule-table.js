// <div class="firewall__table-wrap" data-partial="firewall-rule-table">: the rule table of both
// firewall pages, with the pending changes and the form for a new rule. The page's data comes
// from `withRuleEditing`.
import { registerPartial } from '../components/partial.js';

const markup = `
<table class="daxo-table firewall__table">
  <thead>
    <tr>
      <th class="firewall__marker"><span class="daxo-sr-only" x-localize:firewall-change></span></th>
      <th x-localize:firewall-from></th>
      <th x-localize:firewall-action></th>
      <th x-localize:firewall-to></th>
      <th x-localize:firewall-protocol></th>
      <th class="firewall__actions" x-localize:actions></th>
    </tr>
  </thead>
  <tbody>
    <template x-for="rule in rules" :key="rule.id">
      <tr :class="{ 'is--marked': isMarked(rule) }">
        <td class="firewall__marker">
          <span x-show="isMarked(rule)" class="firewall__icon is--negative" x-localize.title:firewall-change-remove>🗑</span>
          <span x-show="!isMarked(rule) && rule.isGlobalRule" class="firewall__icon is--primary" x-localize.title:firewall-global-rule>🔒</span>
        </td>
        <td><code x-text="rule.from"></code></td>
        <td class="firewall__action" x-text="rule.action"></td>
        <td><code x-text="rule.to"></code></td>
        <td x-text="protocolLabel(rule.protocol)"></td>
        <td class="firewall__actions">
          <button type="button" class="daxo-button is--small" x-show="rulesEditable" :class="{ 'is--negative': !isMarked(rule) }" :disabled="isLockedRule(rule)" :title="isLockedRule(rule) ? localize({ key: 'firewall-global-rule-locked' }) : null" @click="toggleMarked(rule)" x-text="localize({ key: isMarked(rule) ? 'firewall-keep-rule' : 'firewall-remove-rule' })"></button>
        </td>
      </tr>
    </template>
    <template x-for="(rule, index) in addedRules" :key="\`new-\${index}\`">
      <tr class="is--added">
        <td class="firewall__marker"><span class="firewall__icon is--positive" x-localize.title:firewall-change-add>+</span></td>
        <td><code x-text="rule.from"></code></td>
        <td class="firewall__action" x-text="rule.action"></td>
        <td><code x-text="rule.to"></code></td>
        <td x-text="protocolLabel(rule.protocol)"></td>
        <td class="firewall__actions"><button type="button" class="daxo-button is--small" @click="dropAdded(index)" x-localize:firewall-drop-rule></button></td>
      </tr>
    </template>
    <tr class="firewall__form" x-show="rulesEditable">
      <td class="firewall__marker"></td>
      <td><input class="daxo-input" x-model="newRule.from" placeholder="Anywhere" x-localize.aria-label:firewall-from @keydown.enter="addRule()"></td>
      <td>
        <select class="daxo-select" x-model="newRule.action" x-localize.aria-label:firewall-action>
          <template x-for="action in actions" :key="action"><option :value="action" x-text="actionLabel(action)" :selected="action === newRule.action"></option></template>
        </select>
      </td>
      <td><input class="daxo-input" x-model="newRule.to" placeholder="Anywhere" x-localize.aria-label:firewall-to @keydown.enter="addRule()"></td>
      <td>
        <select class="daxo-select" x-model="newRule.protocol" x-localize.aria-label:firewall-protocol>
          <template x-for="protocol in protocols" :key="protocol"><option :value="protocol" x-text="protocolLabel(protocol)" :selected="protocol === newRule.protocol"></option></template>
        </select>
      </td>
      <td class="firewall__actions"><button type="button" class="daxo-button is--primary is--small" :disabled="!canAdd" @click="addRule()" x-localize:firewall-add-rule></button></td>
    </tr>
  </tbody>
</table>
`;

registerPartial('firewall-rule-table', markup);
