'use strict';
// The page's link to the board: one WebSocket carrying the board's events as JSON lines (a
// message holds one or more, separated by newlines) and the page's commands, one JSON object
// a message. docs/web.md lists both.
const vb = {};
vb.token = new URLSearchParams(location.search).get('token') || '';
vb.PS = 1e12;  // picoseconds a second

vb.Connection = class {
  // onEvent(event) for each line, then onEnd() for the message.
  constructor(onEvent, onEnd, onClose) {
    this.socket = new WebSocket(`ws://${location.host}/events?token=${encodeURIComponent(vb.token)}`);
    this.socket.onmessage = (message) => {
      for (const line of message.data.split('\n')) {
        if (line) onEvent(JSON.parse(line));
      }
      onEnd();
    };
    this.socket.onclose = onClose;
  }
  // Whether the command went out (not before the socket is open, nor after it closed).
  send(command) {
    if (this.socket.readyState !== WebSocket.OPEN) return false;
    this.socket.send(JSON.stringify(command));
    return true;
  }
};

// A time in picoseconds as seconds, to the nanosecond unless `digits` says otherwise.
vb.seconds = (ps, digits = 9) => `${(ps / vb.PS).toFixed(digits)} s`;

// A span of time in the unit that suits it.
vb.span = (ps) => {
  const units = [[1e12, 's'], [1e9, 'ms'], [1e6, 'µs'], [1e3, 'ns']];
  for (const [size, unit] of units) {
    if (ps >= size) return `${+(ps / size).toPrecision(3)} ${unit}`;
  }
  return `${ps} ps`;
};

vb.hex = (value, width) => value.toString(16).toUpperCase().padStart(width * 2, '0');

// A byte as a protocol decoder shows it: the character when printable, else its hex value.
vb.byteLabel = (byte) =>
  byte >= 0x20 && byte < 0x7f ? `'${String.fromCharCode(byte)}'` : `0x${vb.hex(byte, 1)}`;
