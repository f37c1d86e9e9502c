// <skv-line-diagram title="...">: a line chart of the server pages. Properties: series (ECharts
// line series; setting it redraws), xCategories, yMin, yMax, labelSuffix.
import * as echarts from '../../lib/echarts.js';
import '../../lib/ui/loader.js';

const colours = ['#1d3461', '#2a4b8c', '#3661b6', '#577ecd', '#819ed9'];

export const alertColour = (severity) => (severity === 'critical' ? '#f25f5c' : '#eaca4b');

// A dashed vertical marker per alert, labelled in the alert's colour.
export function alertMarkers(alerts, label) {
  return {
    symbol: 'none',
    silent: false,
    data: alerts.map((alert) => ({
      xAxis: alert.x,
      lineStyle: { color: alertColour(alert.severity), type: 'dashed', width: 2 },
      label: {
        formatter: label(alert),
        color: '#fff',
        backgroundColor: alertColour(alert.severity),
        fontFamily: 'Urbanist',
        fontSize: 16,
        padding: 4,
        borderRadius: 4,
        position: 'insideEndTop',
      },
    })),
  };
}

class BaseDiagram extends HTMLElement {
  #root;
  #chart = null;
  #resizeObserver = null;

  constructor() {
    super();
    this.#root = this.attachShadow({ mode: 'closed' });
    this.#root.innerHTML = `<style>
      :host { display: block; }
      h3 { margin: 0 0 0.25rem; font: 700 1rem/1.3 Urbanist, 'Albert Sans', sans-serif; color: #1f2633; }
      .area { width: 100%; height: 30rem; }
      .wait { display: grid; place-items: center; height: 30rem; }
    </style><h3 part="title"></h3><div class="wait"><brisel-loader size="small"></brisel-loader></div><div class="area" hidden></div>`;
  }

  static get observedAttributes() {
    return ['title'];
  }

  attributeChangedCallback() {
    this.#root.querySelector('h3').textContent = this.getAttribute('title') ?? '';
    this.redraw();
  }

  connectedCallback() {
    this.#resizeObserver = new ResizeObserver(() => this.#chart?.resize());
    this.#resizeObserver.observe(this);
  }

  disconnectedCallback() {
    this.#resizeObserver?.disconnect();
    this.#chart?.dispose();
    this.#chart = null;
  }

  draw(option) {
    const area = this.#root.querySelector('.area');
    if (!this.#chart) {
      this.#root.querySelector('.wait').remove();
      area.hidden = false;
      this.#chart = echarts.init(area, null, { renderer: 'svg' });
    }
    this.#chart.setOption(option, true);
  }

  redraw() {}
}

export class LineDiagramElement extends BaseDiagram {
  #series = null;
  #yMin = 0;
  #yMax = 100;
  xCategories = [];
  labelSuffix = ' %';

  get series() { return this.#series; }
  set series(value) {
    this.#series = value;
    this.redraw();
  }

  get yMin() { return this.#yMin; }
  set yMin(value) {
    if (value > this.#yMax) throw new Error('yMin cannot be greater than yMax');
    this.#yMin = value;
  }

  get yMax() { return this.#yMax; }
  set yMax(value) {
    if (value < this.#yMin) throw new Error('yMax cannot be less than yMin');
    this.#yMax = value;
  }

  redraw() {
    if (!this.#series || !this.isConnected) return;
    const suffix = this.labelSuffix;
    this.draw({
      color: colours,
      animation: false,
      grid: { left: '3%', right: '4%', bottom: '3%', top: 48, containLabel: true },
      legend: { top: 0, type: 'scroll', textStyle: { fontFamily: 'Albert Sans' } },
      tooltip: {
        trigger: 'axis',
        textStyle: { fontFamily: 'Albert Sans' },
        valueFormatter: (value) => (typeof value === 'number' ? `${value.toFixed(2)}${suffix}` : '-'),
      },
      xAxis: { type: 'category', boundaryGap: false, data: this.xCategories, axisLabel: { fontFamily: 'Albert Sans', hideOverlap: true } },
      yAxis: { type: 'value', min: this.#yMin, max: this.#yMax, axisLabel: { fontFamily: 'Albert Sans', formatter: `{value}${suffix}` } },
      series: this.#series.map((s) => ({ type: 'line', showSymbol: false, ...s })),
    });
  }
}

if (!customElements.get('skv-line-diagram')) customElements.define('skv-line-diagram', LineDiagramElement);
