// <brisel-loader size="tiny|small|medium|large">: six dots circling a common centre.
const sizes = { tiny: [2, 0.25], small: [4, 0.5], medium: [8, 0.75], large: [12, 1] };

const style = `
:host { display: inline-block; }
.ring { position: relative; width: var(--size); height: var(--size); margin: auto; }
.dot { position: absolute; inset: 0; animation: orbit 5s linear infinite; }
.dot::before { content: ''; position: absolute; left: 50%; top: 0; width: var(--dot); height: var(--dot);
  margin-left: calc(var(--dot) / -2); border-radius: 50%; background: var(--daxo-primary, #1d3461); }
@keyframes orbit {
  0% { transform: rotate(0deg); opacity: 1; }
  80% { opacity: 1; }
  100% { transform: rotate(1080deg); opacity: 0; }
}
@media (prefers-reduced-motion: reduce) { .dot { animation-duration: 15s; } }`;

class BriselLoader extends HTMLElement {
  static observedAttributes = ['size'];

  constructor() {
    super();
    const root = this.attachShadow({ mode: 'open' });
    root.innerHTML = `<style>${style}</style><div class="ring" part="ring"></div>`;
    const ring = root.querySelector('.ring');
    for (let i = 0; i < 6; i++) {
      const dot = document.createElement('div');
      dot.className = 'dot';
      dot.style.animationDelay = `${i * 0.125}s`;
      ring.append(dot);
    }
    this.setAttribute('role', 'progressbar');
    this.setAttribute('aria-label', document.documentElement.lang === 'de' ? 'Wird geladen' : 'Loading');
    this.resize();
  }

  attributeChangedCallback() {
    this.resize();
  }

  resize() {
    const [size, dot] = sizes[this.getAttribute('size')] ?? sizes.medium;
    const ring = this.shadowRoot?.querySelector('.ring');
    ring?.style.setProperty('--size', `${size}rem`);
    ring?.style.setProperty('--dot', `${dot}rem`);
  }
}

if (!customElements.get('brisel-loader')) customElements.define('brisel-loader', BriselLoader);
