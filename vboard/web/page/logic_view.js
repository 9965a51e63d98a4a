'use strict';
// The logic view: UART2_RX, UART2_TX and PTC0 over simulated time, drawn from what the board
// sends for the stretch shown at the canvas's width (a "view" reply: each line's level at the
// start, then its changes, one a column at most, "busy" where a column holds more), with the
// frames the host sent and received under their lines and the first low run on UART2_RX.
// The wheel zooms about the pointer, a drag scrolls; "follow" keeps the present in view.
vb.LogicView = class {
  constructor(canvas, list, spanLabel, request) {
    this.canvas = canvas;
    this.list = list;  // the frames drawn, as text
    this.spanLabel = spanLabel;
    this.request = request;  // asks the board for a stretch: (from, to, columns) => sent
    this.now = 0;
    this.span = 20e9;  // 20 ms
    this.to = 0;
    this.follow = true;
    this.whole = false;
    this.reply = null;
    this.pending = false;
    this.wanted = true;
    this.draws = 0;
    this.gutter = 70;
    canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      this.zoom(e.deltaY < 0 ? 1 / 1.25 : 1.25, e.offsetX);
    }, { passive: false });
    let drag = null;
    canvas.addEventListener('pointerdown', (e) => {
      drag = { x: e.offsetX, to: this.to };
      canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!drag) return;
      const dx = e.offsetX - drag.x;
      if (dx === 0) return;
      this.setFollow(false);
      this.to = Math.min(this.now, Math.max(this.span, drag.to - dx * this.psPerPixel()));
      this.wanted = true;
    });
    canvas.addEventListener('pointerup', () => { drag = null; });
    this.onFollowChange = () => {};
  }
  width() { return Math.max(1, this.canvas.clientWidth - this.gutter); }
  psPerPixel() { return this.span / this.width(); }
  setFollow(on) {
    if (this.follow === on) return;
    this.follow = on;
    if (!on) this.whole = false;
    this.onFollowChange(on);
  }
  zoom(factor, x) {
    const at = x === undefined ? this.width() : Math.max(0, x - this.gutter);
    const from = this.to - this.span;
    const pivot = from + at * this.psPerPixel();
    // From the whole run down to a few bits at 1 MBd.
    const span = Math.min(Math.max(this.now, 1e9), Math.max(1e6, this.span * factor));
    this.whole = false;
    if (!this.follow || factor < 1) this.setFollow(this.follow && x === undefined);
    this.to = Math.min(this.now, Math.max(span, pivot + (1 - at / this.width()) * span));
    this.span = span;
    if (this.follow) this.to = this.now;
    this.wanted = true;
  }
  showWhole() {
    this.whole = true;
    this.setFollow(true);
    this.wanted = true;
  }
  // The board's time moved on.
  advance(now) {
    this.now = now;
    if (this.follow) this.wanted = true;
  }
  // Called every animation frame: asks for the stretch in view when it changed and no request
  // is on its way.
  tick() {
    if (this.pending || !this.wanted) return;
    if (this.whole) this.span = Math.max(this.now, 1e6);
    if (this.follow) this.to = Math.max(this.now, this.span);
    const from = Math.max(0, Math.round(this.to - this.span));
    const to = Math.max(from + 1, Math.round(this.to));
    this.pending = this.request(from, to, Math.round(this.width()));
    this.wanted = !this.pending;
  }
  received(reply) {
    this.pending = false;
    this.reply = reply;
    this.draw();
  }
  draw() {
    const reply = this.reply;
    const c = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    if (c.width !== Math.round(c.clientWidth * ratio) || c.height !== Math.round(c.clientHeight * ratio)) {
      c.width = Math.round(c.clientWidth * ratio);
      c.height = Math.round(c.clientHeight * ratio);
    }
    const g = c.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, c.clientWidth, c.clientHeight);
    if (!reply) return;
    this.draws++;
    const from = reply.from;
    const span = reply.to - reply.from;
    const w = this.width();
    const x = (t) => this.gutter + ((t - from) / span) * w;
    const lane = 58;
    const colors = { UART2_RX: '#1f6feb', UART2_TX: '#8957e5', PTC0: '#d62728' };
    g.font = '11px ui-monospace, monospace';
    reply.lines.forEach((line, k) => {
      const top = 8 + k * lane;
      const high = top + 4;
      const low = top + 24;
      g.fillStyle = '#1d232a';
      g.fillText(line.name, 4, top + 18);
      g.strokeStyle = colors[line.name] || '#333';
      g.fillStyle = g.strokeStyle;
      g.lineWidth = 1.5;
      const p = line.points;
      g.beginPath();
      let prevY = null;
      for (let i = 0; i < p.length; i += 2) {
        const x0 = x(p[i]);
        const x1 = i + 2 < p.length ? x(p[i + 2]) : this.gutter + w;
        if (p[i + 1] === 2) {
          g.fillRect(x0, high, Math.max(1, x1 - x0), low - high);
          prevY = null;
          continue;
        }
        const y = p[i + 1] ? high : low;
        if (prevY === null) g.moveTo(x0, y); else g.lineTo(x0, y);
        g.lineTo(x1, y);
        prevY = y;
      }
      g.stroke();
    });
    // The first low run, marked with what the PWT counted.
    const lowRun = reply.first_low;
    if (lowRun && lowRun.end > from && lowRun.start < reply.to) {
      const x0 = Math.max(this.gutter, x(lowRun.start));
      const x1 = Math.min(this.gutter + w, x(lowRun.end));
      g.fillStyle = 'rgba(255, 196, 0, 0.25)';
      g.fillRect(x0, 8, Math.max(1, x1 - x0), 40);
      g.fillStyle = '#8a5a00';
      const counts = lowRun.count === null || lowRun.count === undefined ? '?' : lowRun.count;
      g.fillText(`first low: ${counts} PWT counts (${vb.span(lowRun.end - lowRun.start)})`,
                 Math.min(x0 + 2, this.gutter + w - 260), 8 + lane - 6);
    }
    // The frames, under their lines.
    const texts = [];
    for (const f of reply.frames) {
      const k = reply.lines.findIndex((l) => l.name === f.line);
      const y = 8 + k * lane + 30;
      const x0 = x(f.start);
      const x1 = x(f.end);
      g.strokeStyle = f.framing_error ? '#d62728' : '#6b7480';
      g.lineWidth = 1;
      g.strokeRect(x0, y, Math.max(1, x1 - x0), 14);
      const label = f.framing_error ? `${vb.byteLabel(f.byte)} FE` : vb.byteLabel(f.byte);
      g.fillStyle = f.framing_error ? '#d62728' : '#1d232a';
      if (g.measureText(label).width < x1 - x0 - 2) g.fillText(label, x0 + 2, y + 11);
      texts.push(`${f.line} ${label} at ${vb.seconds(f.start)}`);
    }
    this.list.textContent = '';
    for (const t of texts.slice(0, 200)) {
      const li = document.createElement('li');
      li.textContent = t;
      this.list.appendChild(li);
    }
    this.spanLabel.textContent =
      `${vb.seconds(reply.from, 6)} to ${vb.seconds(reply.to, 6)} (${vb.span(span)}, ${vb.span(span / w)} a pixel)` +
      (reply.kept_from > 0 ? `; kept from ${vb.seconds(reply.kept_from, 3)}` : '');
  }
};
