// Markup shared by several pages. An element with data-partial="name" receives the markup and
// the attributes registered under that name just before Alpine reads it, so their directives run
// in the page's scope. (A directive could not do this: Alpine runs directives only after it has
// walked the element's children.)
import Alpine from '../../lib/alpine.js';

const partials = new Map();

export function registerPartial(name, markup, attributes = {}) {
  if (partials.size === 0) {
    Alpine.interceptInit((el) => {
      const partial = partials.get(el.dataset?.partial);
      if (partial === undefined || el.firstElementChild) return;
      for (const [attribute, value] of Object.entries(partial.attributes)) el.setAttribute(attribute, value);
      el.innerHTML = partial.markup;
    });
  }
  partials.set(name, { markup, attributes });
}
