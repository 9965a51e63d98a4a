'use strict';
// The chip's registers: every block on the bus, each register's address, value (hex and bits)
// as the debugger's peek reads it, and the fields the firmware's device header names ("UART_S1":
// [["RDRF", 0x20], ...], for every UART); a value that changed since the last reading is marked.
vb.RegistersView = class {
  constructor(element, timeLabel) {
    this.element = element;
    this.timeLabel = timeLabel;
    this.fields = {};
    fetch(`register_fields.json?token=${encodeURIComponent(vb.token)}`)
      .then((r) => r.json()).then((fields) => { this.fields = fields; });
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
        row.fields.textContent = r.value === null ? '' : this.fieldText(block.block, r);
        row.tr.classList.toggle('changed', changed);
      }
    }
    this.timeLabel.textContent = `at ${vb.seconds(reply.t, 6)}`;
  }
  // "RDRF TDRE SBR=11": each one-bit field set by name, each wider one with its value.
  fieldText(block, r) {
    const fields = this.fields[`${block.replace(/\d+$/, '')}_${r.name}`] || [];
    const parts = [];
    for (const [name, mask] of fields) {
      const shift = Math.log2((mask & -mask) >>> 0);
      const value = Math.floor(((r.value & mask) >>> 0) / 2 ** shift);
      if ((mask >>> shift) === 1) { if (value) parts.push(name); } else parts.push(`${name}=${value}`);
    }
    return parts.join(' ');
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
        const fields = tr.insertCell();
        fields.className = 'fields';
        this.rows.set(`${block.block}_${r.name}`, { tr, value, bits, fields });
      }
      details.appendChild(table);
      this.element.appendChild(details);
    }
    this.built = true;
  }
};
