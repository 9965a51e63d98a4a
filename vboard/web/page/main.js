'use strict';
// The page: the board's events drawn as they come, the user's commands sent back.
(() => {
  const $ = (id) => document.getElementById(id);
  const page = {
    now: 0, paused: false, factor: 1, typing: false, received: 0, sent: 0,
    band: null, host: { baud: 115200, error_percent: 0 }, detect: null, firstSent: null,
    status: [],  // the last few status lines, for the factor achieved
    firstRx: [],  // the first bytes the terminal received: {t, start, byte}
    pinChanges: { PTC0: [], PTC1: [], PTC2: [], PTC3: [] },  // the times of each LED's changes
  };
  window.vbPage = page;

  const term = new Terminal({ convertEol: true, cursorBlink: true, rows: 18, fontSize: 13,
                              scrollback: 5000, theme: { background: '#101418' } });
  term.open($('terminal'));
  page.term = term;
  const terminalText = () => {
    const lines = [];
    const buffer = term.buffer.active;
    for (let k = 0; k < buffer.length; k++) lines.push(buffer.getLine(k).translateToString(true));
    return lines.join('\n');
  };
  page.terminalText = terminalText;

  const board = new vb.BoardView($('board'), () => send({ cmd: 'reset' }));
  page.board = board;
  const logic = new vb.LogicView($('logic'), $('logic-frames'), $('logic-span'),
                                 (from, to, columns) => send({ cmd: 'view', id: ++viewId, from, to, columns }));
  let viewId = 0;
  page.logic = logic;
  logic.onFollowChange = (on) => { $('follow').checked = on; };
  const registers = new vb.RegistersView($('registers'), $('reg-time'));
  let envelope = null;
  fetch(`envelope.csv?token=${encodeURIComponent(vb.token)}`).then((r) => r.text()).then((csv) => {
    envelope = new vb.EnvelopeView($('envelope'), vb.EnvelopeView.parse(csv));
    envelope.setHost(page.host);
    if (page.firstSent !== null) envelope.setFirst(page.firstSent);
  });

  const connection = new vb.Connection(onEvent, onMessageEnd, () => {
    $('state').textContent = 'disconnected';
    document.body.classList.add('closed');
  });
  const send = (command) => connection.send(command);

  const showDetect = () => {
    const d = page.detect;
    if (!d) return;
    const lines = [];
    lines.push(`first low run ${d.count ?? '?'} counts -> firmware's rate ${d.rate ?? '?'} Bd`);
    lines.push(`UART2 SBR ${d.divisor} -> ${d.uart_baud ? d.uart_baud.toFixed(0) + ' Bd' : 'stopped'}`);
    const host = page.host.baud * (1 + page.host.error_percent / 100);
    let verdict = '';
    if (d.uart_baud && page.band) {
      const off = (d.uart_baud / host - 1) * 100;
      const [lo, hi] = page.band;
      const good = off >= lo && off <= hi;
      lines.push(`host ${host.toFixed(0)} Bd: UART2 is ${off >= 0 ? '+' : ''}${off.toFixed(2)} % off`);
      verdict = good
        ? `<span class="ok">within ${lo.toFixed(2)} % to +${hi.toFixed(2)} %: a 16x receiver decodes every bit</span>`
        : `<span class="bad">outside ${lo.toFixed(2)} % to +${hi.toFixed(2)} %: the host's bytes are garbled (rate error)</span>`;
    }
    $('detect').innerHTML = '';
    $('detect').textContent = lines.join('\n') + '\n';
    const v = document.createElement('span');
    v.innerHTML = verdict;
    $('detect').appendChild(v);
  };

  const setHost = (rate) => {
    page.host = rate;
    const select = $('baud');
    const value = String(Math.round(rate.baud));
    if (![...select.options].some((o) => o.value === value)) select.add(new Option(value, value));
    select.value = value;
    if (document.activeElement !== $('error')) $('error').value = rate.error_percent;
    $('host-rate').textContent = `actual ${(rate.baud * (1 + rate.error_percent / 100)).toFixed(1)} Bd`;
    if (envelope) envelope.setHost(rate);
    showDetect();
  };

  function onEvent(e) {
    switch (e.type) {
      case 'hello':
        $('firmware').textContent = e.firmware;
        setHost(e.host);
        break;
      case 'page':
        page.band = e.decode_band;
        break;
      case 'rx':
        rxBytes.push(e.byte);
        if (page.firstRx.length < 64) page.firstRx.push({ t: e.t, start: e.start, byte: e.byte });
        page.received++;
        board.lineActivity('tx');
        break;
      case 'rx_bytes':
        for (let k = 0; k < e.hex.length; k += 2) rxBytes.push(parseInt(e.hex.substr(k, 2), 16));
        page.received += e.hex.length / 2;
        board.lineActivity('tx');
        break;
      case 'tx':
        page.sent++;
        if (page.firstSent === null) {
          page.firstSent = e.byte;
          if (envelope) envelope.setFirst(e.byte);
        }
        board.lineActivity('rx');
        break;
      case 'pin':
        if (board.levels[e.pin] !== undefined && board.levels[e.pin] !== e.level)
          page.pinChanges[e.pin]?.push(e.t);
        board.setPin(e.pin, e.level);
        break;
      case 'detect':
        page.detect = e;
        showDetect();
        break;
      case 'diagnostic': {
        const li = document.createElement('li');
        li.className = e.level;
        li.textContent = `${vb.seconds(e.t, 6)} ${e.level}: ${e.text}`;
        $('diagnostics').appendChild(li);
        break;
      }
      case 'host_rate':
        setHost({ baud: e.baud, error_percent: e.error_percent });
        break;
      case 'reset':
        // The firmware measures again after a reset.
        page.detect = null;
        $('detect').textContent = 'reset: waiting for the firmware to set UART2 up again';
        if (e.cause !== 'start') term.write(`\r\n\x1b[2m[reset: ${e.cause} at ${vb.seconds(e.t, 6)}]\x1b[0m\r\n`);
        break;
      case 'run':
        page.paused = e.state === 'paused';
        page.factor = e.factor;
        page.status = [];
        $('state').textContent = e.state;
        for (const b of document.querySelectorAll('#paces button'))
          b.classList.toggle('on', b.dataset.pace === (e.factor === null ? 'max' : String(e.factor)));
        $('pause').classList.toggle('on', page.paused);
        $('run').classList.toggle('on', !page.paused);
        if (page.paused) send({ cmd: 'peek' });
        break;
      case 'status': {
        batchEnds = true;
        page.now = e.t;
        page.status.push(e);
        if (page.status.length > 25) page.status.shift();
        const a = page.status[0];
        $('simtime').textContent = `t = ${vb.seconds(e.t, 6)}`;
        if (page.status.length > 4 && e.wall > a.wall)
          $('factor').textContent = `x${((e.t - a.t) / vb.PS / (e.wall - a.wall)).toPrecision(3)} real time`;
        logic.advance(e.t);
        break;
      }
      case 'role':
        page.typing = e.typing;
        $('role').textContent = e.typing ? 'at the keyboard' : 'watching (another browser types)';
        for (const el of document.querySelectorAll('#controls button, #baud, #error')) el.disabled = !e.typing;
        break;
      case 'view':
        logic.received(e);
        break;
      case 'registers':
        registers.update(e);
        break;
      default:
        break;  // kinds the page does not show
    }
  }

  // The terminal's bytes, written as each message ends: UTF-8 as a terminal decodes them, a
  // byte that is not (a garbled one) shown as U+FFFD. Each batch of the board's (a message that
  // ends with a status line) is acknowledged once the terminal has written it: the board waits
  // for a page more than a few batches behind. A hidden page acknowledges at once and keeps
  // only the last 64 KiB, written when it is shown again.
  let rxBytes = [];
  let batchEnds = false;
  let batches = 0;
  let hidden = [];
  let hiddenCount = 0;
  const kHiddenKept = 64 * 1024;
  const utf8 = new TextDecoder('utf-8');
  function onMessageEnd() {
    const bytes = rxBytes;
    rxBytes = [];
    const ends = batchEnds;
    batchEnds = false;
    const ack = () => { if (ends) send({ cmd: 'ack', batches: ++batches }); };
    if (document.visibilityState === 'hidden') {
      hiddenCount += bytes.length;
      hidden = hidden.concat(bytes).slice(-kHiddenKept);
      ack();
    } else {
      term.write(utf8.decode(new Uint8Array(bytes), { stream: true }), ack);
    }
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible' || !hiddenCount) return;
    const note = hiddenCount > hidden.length
      ? `\r\n\x1b[2m[${hiddenCount} bytes while hidden; the last ${hidden.length}:]\x1b[0m\r\n` : '';
    term.write(note + utf8.decode(new Uint8Array(hidden), { stream: true }));
    hidden = [];
    hiddenCount = 0;
  });
  const frame = () => {
    logic.tick();
    page.frames = (page.frames || 0) + 1;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // The registers a few times a second while the board runs.
  setInterval(() => { if (!page.paused) send({ cmd: 'peek' }); }, 250);

  term.onData((data) => {
    const bytes = new TextEncoder().encode(data);
    for (let k = 0; k < bytes.length; k += 256)
      send({ cmd: 'type', text: new TextDecoder().decode(bytes.slice(k, k + 256)) });
  });
  const sendRate = () => {
    const baud = +$('baud').value;
    const error = +$('error').value;
    if (baud > 0 && Number.isFinite(error) && error > -100 && error < 100)
      send({ cmd: 'rate', baud, error_percent: error });
  };
  $('baud').addEventListener('change', sendRate);
  $('error').addEventListener('change', sendRate);
  $('run').addEventListener('click', () => send({ cmd: 'run' }));
  $('pause').addEventListener('click', () => send({ cmd: 'pause' }));
  $('reset').addEventListener('click', () => send({ cmd: 'reset' }));
  for (const b of document.querySelectorAll('#paces button'))
    b.addEventListener('click', () => send({ cmd: 'pace', factor: b.dataset.pace === 'max' ? null : +b.dataset.pace }));
  $('zoom-in').addEventListener('click', () => logic.zoom(1 / 2));
  $('zoom-out').addEventListener('click', () => logic.zoom(2));
  $('whole').addEventListener('click', () => logic.showWhole());
  $('follow').addEventListener('change', (e) => { logic.setFollow(e.target.checked); logic.wanted = true; });
  term.focus();
})();
