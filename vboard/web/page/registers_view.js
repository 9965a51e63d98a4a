'use strict';
// The chip's registers: every block on the bus, each register's address, value (hex and bits)
// as the debugger's peek reads it; a value that changed since the last reading is marked.
vb.RegistersView = class {
  constructor(element, timeLabel) {
    this.element = element;
    this.timeLabel = timeLabel;
    this.built = false;
    this.open = new Set(['UART2', 'PWT', 'GPIOA']);
    this.last = new Map();
  }
  update(reply) {
    if (!this.built) this.build(reply.blocks);
    for (const block of reply.blocks) {
      for (const r of block.registers) {
        const id = `${block.block}_${r.name}`;
        const row = this.rows.get(id);
        if (!row) continue;
        const text = r.value === null ? 'refused' : vb.hex(r.value, r.width);
        const changed = this.last.has(id) && this.last.get(id) !== text;
        this.last.set(id, text);
        row.value.textContent = text;
        row.bits.textContent = r.value === null ? '' :
          r.value.toString(2).padStart(r.width * 8, '0').replace(/(....)(?=.)/g, '$1 ');
        row.tr.classList.toggle('changed', changed);
      }
    }
    this.timeLabel.textContent = `at ${vb.seconds(reply.t, 6)}`;
  }
  build(blocks) {
    this.rows = new Map();
    for (const block of blocks) {
      const details = document.createElement('details');
      details.open = this.open.has(block.block);
      const summary = document.createElement('summary');
      summary.textContent = `${block.block} @ 0x${vb.hex(block.base, 4)}`;
      details.appendChild(summary);
      const table = document.createElement('table');
      for (const r of block.registers) {
        const tr = table.insertRow();
        tr.insertCell().textContent = `${block.block}_${r.name}`;
        tr.insertCell().textContent = `0x${vb.hex(r.address, 4)}`;
        const value = tr.insertCell();
        value.className = 'value';
        value.id = `reg-${block.block}-${r.name}`;
        const bits = tr.insertCell();
        bits.className = 'bits';
        this.rows.set(`${block.block}_${r.name}`, { tr, value, bits });
      }
      details.appendChild(table);
      this.element.appendChild(details);
    }
    this.built = true;
  }
};
