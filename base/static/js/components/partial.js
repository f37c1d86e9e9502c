// Markup shared by several pages. An element with data-partial="name" receives the markup
// registered under that name just before Alpine reads it, so the markup's own directives run in
// the page's scope. (A directive could not do this: Alpine runs directives only after it has
// walked the element's children.)
import Alpine from '../../lib/alpine.js';

const partials = new Map();

export function registerPartial(name, markup) {
  if (partials.size === 0) {
    Alpine.interceptInit((el) => {
      const markupOfEl = partials.get(el.dataset?.partial);
      if (markupOfEl !== undefined && !el.firstElementChild) el.innerHTML = markupOfEl;
    });
  }
  partials.set(name, markup);
}
