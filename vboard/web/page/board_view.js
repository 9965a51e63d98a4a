'use strict';
// The board drawn: the chip, the LEDs on PTC0 to PTC3, UART2's pins to the host and the reset
// button. setPin() lights an LED; lineActivity() flashes a pin of the serial header.
vb.BoardView = class {
  constructor(element, onReset) {
    const leds = [0, 1, 2, 3].map((k) => `
      <g transform="translate(${330 + k * 52},60)">
        <circle class="led" id="led-PTC${k}" r="13" fill="#5a1010" stroke="#222" stroke-width="2"/>
        <text y="32" text-anchor="middle" font-size="12" fill="#e8e8e8">PTC${k}</text>
      </g>`).join('');
    element.innerHTML = `
    <svg viewBox="0 0 560 200" xmlns="http://www.w3.org/2000/svg" font-family="system-ui, sans-serif">
      <rect x="4" y="4" width="552" height="192" rx="12" fill="#1f5130" stroke="#143820" stroke-width="3"/>
      <text x="20" y="28" font-size="13" fill="#cfe3d4">ORVEL-DK42</text>
      <g transform="translate(140,50)">
        <rect width="110" height="110" rx="4" fill="#202225"/>
        ${Array.from({ length: 8 }, (_, k) => `
          <rect x="${8 + k * 12.5}" y="-6" width="6" height="6" fill="#b8b8b8"/>
          <rect x="${8 + k * 12.5}" y="110" width="6" height="6" fill="#b8b8b8"/>
          <rect x="-6" y="${8 + k * 12.5}" width="6" height="6" fill="#b8b8b8"/>
          <rect x="110" y="${8 + k * 12.5}" width="6" height="6" fill="#b8b8b8"/>`).join('')}
        <text x="55" y="52" text-anchor="middle" font-size="13" fill="#ddd">SKEAZ128</text>
        <text x="55" y="70" text-anchor="middle" font-size="10" fill="#999">Cortex-M0+ 40 MHz</text>
      </g>
      ${leds}
      <g transform="translate(30,70)">
        <rect width="64" height="70" rx="3" fill="#111" stroke="#555"/>
        <circle id="pin-rx" cx="20" cy="22" r="7" fill="#c9a227"/>
        <circle id="pin-tx" cx="20" cy="48" r="7" fill="#c9a227"/>
        <text x="33" y="26" font-size="10" fill="#ddd">RX</text>
        <text x="33" y="52" font-size="10" fill="#ddd">TX</text>
        <text x="0" y="86" font-size="11" fill="#cfe3d4">UART2 to host</text>
      </g>
      <g id="reset-button" transform="translate(330,140)" style="cursor:pointer">
        <rect width="64" height="40" rx="6" fill="#2b2b2b" stroke="#888"/>
        <circle cx="32" cy="20" r="11" fill="#b22" stroke="#600"/>
        <text x="76" y="25" font-size="12" fill="#e8e8e8">RESET</text>
      </g>
    </svg>`;
    element.querySelector('#reset-button').addEventListener('click', onReset);
    this.element = element;
    this.levels = {};
    this.changes = {};
  }
  setPin(pin, level) {
    const led = this.element.querySelector(`#led-${pin}`);
    if (!led) return;
    if (this.levels[pin] !== undefined && this.levels[pin] !== level)
      this.changes[pin] = (this.changes[pin] || 0) + 1;
    this.levels[pin] = level;
    // The LED lights while its pin is high.
    led.setAttribute('fill', level ? '#ff3b30' : '#5a1010');
    led.setAttribute('filter', level ? 'drop-shadow(0 0 6px #ff3b30)' : '');
  }
  lineActivity(pin) {
    const dot = this.element.querySelector(pin === 'rx' ? '#pin-rx' : '#pin-tx');
    dot.setAttribute('fill', '#ffe680');
    clearTimeout(this[`timer_${pin}`]);
    this[`timer_${pin}`] = setTimeout(() => dot.setAttribute('fill', '#c9a227'), 120);
  }
};
