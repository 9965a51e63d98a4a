'use strict';
// The auto-baud result on a small copy of the envelope chart (docs/envelope.md): for the
// first character the host sent, each host rate (across, log scale) and clock error (up) of
// `vboard sweep`'s grid, green where the firmware locked on and red where it did not, and a
// ring where this host is.
vb.EnvelopeView = class {
  constructor(element, rows) {
    this.element = element;
    this.rows = rows;  // {first, baud, error, ok}
    this.first = 0x70;
    this.host = { baud: 115200, error_percent: 0 };
    this.draw();
  }
  static parse(csv) {
    const lines = csv.trim().split('\n');
    const head = lines[0].split(',');
    const at = (name) => head.indexOf(name);
    const [first, baud, error, outcome] =
      ['first_char', 'host_baud', 'baud_error_percent', 'outcome'].map(at);
    return lines.slice(1).map((line) => {
      const f = line.split(',');
      return { first: parseInt(f[first], 16), baud: +f[baud], error: +f[error], ok: f[outcome] === 'ok' };
    });
  }
  setFirst(byte) { this.first = byte; this.draw(); }
  setHost(host) { this.host = host; this.draw(); }
  draw() {
    const W = 400, H = 150, L = 44, T = 8, PW = W - L - 8, PH = H - T - 26;
    let rows = this.rows.filter((r) => r.first === this.first);
    const shown = rows.length ? this.first : 0x70;
    if (!rows.length) rows = this.rows.filter((r) => r.first === 0x70);
    const bauds = [...new Set(rows.map((r) => r.baud))].sort((a, b) => a - b);
    const errors = [...new Set(rows.map((r) => r.error))].sort((a, b) => a - b);
    if (!bauds.length) { this.element.textContent = ''; return; }
    const lo = Math.log10(bauds[0]), hi = Math.log10(bauds[bauds.length - 1]);
    const x = (b) => L + ((Math.log10(b) - lo) / (hi - lo)) * PW;
    const y = (e) => T + PH - ((e - errors[0]) / (errors[errors.length - 1] - errors[0])) * PH;
    // Each cell reaches halfway to its neighbours (the grid's rates need not be evenly spaced).
    const edges = (values, at) => values.map((v, k) => [
      k ? (at(values[k - 1]) + at(v)) / 2 : at(v) - (at(values[1] ?? v) - at(v)) / 2,
      k + 1 < values.length ? (at(v) + at(values[k + 1])) / 2 : at(v) + (at(v) - at(values[k - 1] ?? v)) / 2]);
    const xs = new Map(edges(bauds, x).map((e, k) => [bauds[k], e]));
    const ys = new Map(edges(errors, y).map((e, k) => [errors[k], e]));
    let cells = '';
    for (const r of rows) {
      const [x0, x1] = xs.get(r.baud);
      const [y0, y1] = ys.get(r.error);
      cells += `<rect x="${x0.toFixed(1)}" y="${Math.min(y0, y1).toFixed(1)}" width="${(x1 - x0 + 0.3).toFixed(1)}" height="${(Math.abs(y1 - y0) + 0.3).toFixed(1)}" fill="${r.ok ? '#2ca02c' : '#e8a3a3'}"/>`;
    }
    let ticks = '';
    for (const b of [1e3, 1e4, 1e5, 1e6]) {
      ticks += `<text x="${x(b)}" y="${H - 10}" text-anchor="middle">${b >= 1e6 ? '1M' : b / 1e3 + 'k'}</text>`;
    }
    for (const e of [errors[0], 0, errors[errors.length - 1]]) {
      ticks += `<text x="${L - 4}" y="${y(e) + 4}" text-anchor="end">${e > 0 ? '+' : ''}${e}%</text>`;
    }
    const hx = x(Math.min(Math.max(this.host.baud, bauds[0]), bauds[bauds.length - 1]));
    const hy = y(Math.min(Math.max(this.host.error_percent, errors[0]), errors[errors.length - 1]));
    this.element.innerHTML = `
      <svg viewBox="0 0 ${W} ${H}" xmlns="http://www.w3.org/2000/svg" font-size="10" font-family="system-ui, sans-serif">
        ${cells}${ticks}
        <text x="${L + PW}" y="${H - 1}" text-anchor="end">host rate (Bd), first character ${vb.byteLabel(shown)}; up: its clock error</text>
        <circle cx="${hx}" cy="${hy}" r="6" fill="none" stroke="#1d232a" stroke-width="2.5"/>
        <circle cx="${hx}" cy="${hy}" r="6" fill="none" stroke="#fff" stroke-width="1"/>
      </svg>`;
  }
};
