/*
 * Holds the stylesheet and script of the inspection page as raw strings. The script reads the JSON
 * in the inspect-data element, fills title and subtitle, then builds Findings, Overview, Threads,
 * Memory, Logs and Files in that order, each section() also adding a nav link. Logs calls chart
 * before its text appears, which works because function declarations are hoisted within the
 * enclosing function. bytes divides by 1024 while it can: 1536 shows as "1.5 KiB". Minutes turn
 * back into text through UTC getters, and body gets data-ready="1" once every section is built.
 */
#include "inspect/page_script.h"

namespace gleaner::inspect {

const std::string_view kInspectStyle = R"css(
body { margin: 0; font: 13px sans-serif; color: #222; background: #fff; }
header { padding: 10px 16px 6px; border-bottom: 1px solid #ccc; background: #f6f7f9; }
header h1 { font-size: 18px; margin: 0 0 4px 0; word-break: break-all; }
header .sub { color: #555; }
nav { margin-top: 6px; }
nav a { margin-right: 14px; color: #2357a8; text-decoration: none; }
main { padding: 4px 16px 40px; }
section { margin-top: 18px; }
h2 { font-size: 16px; border-bottom: 1px solid #ddd; padding-bottom: 3px; }
h3 { font-size: 14px; margin: 14px 0 6px; }
table { border-collapse: collapse; margin: 4px 0 8px; }
th, td { border: 1px solid #ddd; padding: 2px 6px; text-align: left; vertical-align: top; }
th { background: #f0f1f3; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.mono, pre { font: 12px monospace; }
pre { background: #f7f7f7; border: 1px solid #e3e3e3; padding: 6px; white-space: pre-wrap; word-break: break-all;
      max-height: 22em; overflow: auto; margin: 4px 0; }
.finding { border-left: 5px solid #999; padding: 4px 8px; margin: 6px 0; background: #fafafa; }
.finding.critical { border-color: #c0392b; background: #fdf1f0; }
.finding.warning { border-color: #d68910; background: #fef8ec; }
.finding.info { border-color: #2e86c1; }
.sev { font-weight: bold; text-transform: uppercase; margin-right: 8px; font-size: 11px; }
.critical .sev { color: #c0392b; } .warning .sev { color: #b9770e; } .info .sev { color: #2e86c1; }
.src { color: #666; font-size: 12px; }
.none { color: #777; font-style: italic; }
details { margin: 2px 0; }
summary { cursor: pointer; }
#chart svg { border: 1px solid #ddd; background: #fff; }
.legend span { margin-right: 12px; }
.legend i { display: inline-block; width: 10px; height: 10px; margin-right: 4px; }
)css";

// Data layout: see report_page.cc.
const std::string_view kInspectScript = R"js(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('inspect-data').textContent);
  var SVG = 'http://www.w3.org/2000/svg';

  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (cls) e.className = cls;
    return e;
  }
  function add(parent, child) { parent.appendChild(child); return child; }
  function none(parent, text) { add(parent, el('p', text, 'none')); }
  function bytes(n) {
    if (n === null || n === undefined) return '';
    var units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'], i = 0, v = n;
    while (v >= 1024 && i < units.length - 1) { v /= 1024; i++; }
    return (i === 0 ? v : v.toFixed(1)) + ' ' + units[i];
  }
  function num(n) { return n === null || n === undefined ? '' : Number(n).toLocaleString('en-US'); }
  // A table: heads, rows of cells (a cell is text, or {t: text, n: true} for a number, or
  // {pre: text} for a block of lines).
  function table(parent, heads, rows) {
    var t = add(parent, el('table'));
    var tr = add(add(t, el('thead')), el('tr'));
    heads.forEach(function (h) { add(tr, el('th', h)); });
    var body = add(t, el('tbody'));
    rows.forEach(function (row) {
      var r = add(body, el('tr'));
      row.forEach(function (c) {
        if (c !== null && typeof c === 'object') {
          if (c.pre !== undefined) { add(add(r, el('td')), el('pre', c.pre)); }
          else { add(r, el('td', c.t, c.n ? 'num' : (c.mono ? 'mono' : ''))); }
        } else { add(r, el('td', c)); }
      });
    });
    return t;
  }
  function pairs(parent, list) {
    var rows = list.filter(function (p) { return p[1] !== '' && p[1] !== null && p[1] !== undefined; });
    if (rows.length === 0) return none(parent, 'Not in the bundle.');
    table(parent, ['', ''], rows.map(function (p) { return [p[0], {t: p[1], mono: true}]; }));
  }
  function section(id, title) {
    var s = add(document.getElementById('main'), el('section'));
    s.id = id;
    add(s, el('h2', title));
    var a = add(document.getElementById('nav'), el('a', title));
    a.href = '#' + id;
    return s;
  }
  function source(parent, text) { if (text) add(parent, el('div', 'from ' + text, 'src')); }
  function minuteText(m) {
    var d = new Date(m * 60000);
    function two(x) { return (x < 10 ? '0' : '') + x; }
    return d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate()) + ' ' +
      two(d.getUTCHours()) + ':' + two(d.getUTCMinutes());
  }

  document.title = 'Inspection of ' + data.bundle;
  document.getElementById('title').textContent = 'Inspection of ' + data.bundle;
  document.getElementById('sub').textContent = num(data.entries) + ' entries, ' + bytes(data.bytesRead) +
    ' read; inspected ' + data.generated + ' by gleaner ' + data.version;

  // Findings.
  (function () {
    var s = section('findings', 'Findings');
    if (data.findings.length === 0) none(s, 'No findings.');
    data.findings.forEach(function (f) {
      var d = add(s, el('div', null, 'finding ' + f.severity));
      add(d, el('span', f.severity, 'sev'));
      add(d, el('span', f.text));
      source(d, f.source);
      if (f.evidence) add(d, el('pre', f.evidence));
    });
    var r = add(add(s, el('details')), el('summary', 'The rules'));
    table(r.parentNode, ['Rule', 'Severity', 'Finding'], data.rules.map(function (x) { return [x.rule, x.severity, x.text]; }));
  })();

  // Overview.
  (function () {
    var s = section('overview', 'Overview');
    var o = data.overview;
    add(s, el('h3', 'Host'));
    pairs(s, [['Host', o.host]].concat(o.os));
    add(s, el('h3', 'Runtime'));
    pairs(s, o.runtime);
    add(s, el('h3', 'Java'));
    pairs(s, o.java);
    add(s, el('h3', 'Collection'));
    var m = o.manifest;
    if (!m) return none(s, 'The bundle holds no manifest.');
    pairs(s, [['Tool version', m.toolVersion], ['Started', m.started], ['Ended', m.ended],
              ['Interrupted', m.interrupted ? 'yes' : 'no'], ['Command line', m.commandLine]]);
    m.notices.forEach(function (n) { add(s, el('p', n, 'none')); });
    table(s, ['Collector', 'Outcome', 'Duration', 'Written', 'Error'], m.collectors.map(function (c) {
      return [c.name, c.outcome, {t: (c.ms / 1000).toFixed(1) + ' s', n: true}, {t: bytes(c.bytes), n: true},
              c.error ? {pre: c.error} : ''];
    }));
  })();

  // Threads.
  (function () {
    var s = section('threads', 'Threads');
    var t = data.threads;
    if (!t) return none(s, data.threadsProblem || 'No thread dump in the bundle.');
    add(s, el('p', num(t.total) + ' threads'));
    source(s, t.source);
    add(s, el('h3', 'States'));
    table(s, ['State', 'Threads'], t.states.map(function (x) { return [x[0], {t: num(x[1]), n: true}]; }));
    add(s, el('h3', 'Busiest threads'));
    source(s, t.cpuSource);
    if (t.busiest.length === 0) none(s, t.cpuSource ? 'No thread used measurable CPU time.' : 'No CPU snapshot in the bundle.');
    else table(s, ['CPU %', 'State', 'Thread', 'App', 'Flow', 'Pool', 'Top frame'], t.busiest.map(function (b) {
      return [{t: b.cpu.toFixed(1), n: true}, b.state, b.name, b.app, b.flow, b.pool, {t: b.frame, mono: true}];
    }));
    add(s, el('h3', 'Lock chains and deadlocks'));
    if (t.locks.length === 0) none(s, 'No blocking chains or deadlocks in this thread dump.');
    t.locks.forEach(function (l, i) {
      var title = l.deadlock ? 'Deadlock ' + (i + 1) + ': ' + (l.steps.length - 1) + ' threads' :
        'Blocking chain: ' + l.steps.length + ' threads';
      if (l.behind) title += ', ' + l.behind + ' more waiting behind it';
      add(s, el('div', title));
      add(s, el('pre', l.steps.map(function (x) {
        return '"' + x.thread + '" (' + x.state + ')' + (x.waits ? ' ' + x.waits + ', held by' : '');
      }).join('\n')));
    });
    add(s, el('h3', 'Pools'));
    table(s, ['Pool', 'Threads', 'States'], t.pools.map(function (p) { return [p.pool, {t: num(p.threads), n: true}, p.states]; }));
    add(s, el('h3', 'Identical stacks'));
    if (t.stacks.length === 0) none(s, 'No two threads share a stack.');
    t.stacks.forEach(function (g) {
      var d = add(s, el('details'));
      add(d, el('summary', g.threads + ' threads (' + g.state + '): ' + g.names.join(', ') + (g.threads > g.names.length ? ', ...' : '')));
      add(d, el('pre', g.frames.join('\n')));
    });
  })();

  // Memory.
  (function () {
    var s = section('memory', 'Memory');
    var m = data.memory;
    add(s, el('h3', 'Heap and metaspace'));
    source(s, m.perfSource);
    pairs(s, m.heap);
    if (m.heapInfo) { source(s, m.heapInfoSource); add(s, el('pre', m.heapInfo)); }
    function histogram(title, rows) {
      add(s, el('h3', title));
      if (!rows) return none(s, 'No class histogram in the bundle.');
      table(s, ['Class', 'Instances', 'Bytes'], rows.map(function (r) {
        return [{t: r[0], mono: true}, {t: num(r[1]), n: true}, {t: bytes(r[2]), n: true}];
      }));
    }
    if (m.histogram) add(s, el('p', num(m.histogram.classes) + ' classes, ' + num(m.histogram.instances) +
      ' instances, ' + bytes(m.histogram.bytes)));
    source(s, m.histogramSource);
    histogram('Classes by bytes (top 30)', m.histogram && m.histogram.byBytes);
    histogram('Classes by instances (top 30)', m.histogram && m.histogram.byCount);
    add(s, el('h3', 'Largest class loaders'));
    source(s, m.loadersSource);
    if (m.loaders.length === 0) none(s, 'No class-loader tree in the bundle.');
    else table(s, ['Loader', 'Depth', 'Classes', 'Chunks', 'Blocks'], m.loaders.map(function (l) {
      return [{t: l.type + ' ' + l.address, mono: true}, {t: l.depth, n: true}, {t: num(l.classes), n: true},
              {t: bytes(l.chunk), n: true}, {t: bytes(l.block), n: true}];
    }));
  })();

  // Logs.
  (function () {
    var s = section('logs', 'Logs');
    var l = data.logs;
    if (l.files.length === 0) return none(s, 'No log files in the bundle.');
    add(s, el('h3', 'Records per minute'));
    chart(add(s, el('div')), l.minutes);
    add(s, el('h3', 'ERROR and WARN messages'));
    if (l.groups.length === 0) none(s, 'No ERROR or WARN records.');
    l.groups.forEach(function (g) {
      var d = add(s, el('details'));
      add(d, el('summary', g.count + ' x ' + g.pattern + '  (' + g.first + ' to ' + g.last + ')'));
      source(d, g.file);
      add(d, el('pre', g.example));
    });
    if (l.ungrouped) add(s, el('p', l.ungrouped + ' more ERROR and WARN records beyond the groups kept', 'none'));
    add(s, el('h3', 'Exceptions'));
    if (l.exceptions.length === 0) none(s, 'No exceptions.');
    else table(s, ['Count', 'Type', 'Top frame', 'First', 'Last', 'Example'], l.exceptions.map(function (e) {
      return [{t: num(e.count), n: true}, {t: e.type, mono: true}, {t: e.frame, mono: true}, e.first, e.last, {pre: e.message}];
    }));
    add(s, el('h3', 'Files'));
    table(s, ['File', 'Bytes', 'Lines', 'Errors', 'Warnings', 'First', 'Last', 'Problem'], l.files.map(function (f) {
      return [{t: f.file, mono: true}, {t: bytes(f.bytes), n: true}, {t: num(f.lines), n: true}, {t: num(f.errors), n: true},
              {t: num(f.warnings), n: true}, f.first, f.last, f.problem];
    }));
  })();

  // Records per minute as bars, errors in red over them.
  function chart(box, minutes) {
    if (minutes.length === 0) return none(box, 'No record carries a time.');
    var first = minutes[0][0], last = minutes[minutes.length - 1][0];
    var span = Math.max(last - first + 1, 1);
    var W = 1100, H = 160, pad = 30;
    var max = 1;
    minutes.forEach(function (m) { max = Math.max(max, m[1]); });
    var svg = add(box, document.createElementNS(SVG, 'svg'));
    svg.setAttribute('width', W); svg.setAttribute('height', H + 20);
    var bw = Math.max((W - pad) / span, 1);
    function bar(x, h, color) {
      var r = svg.appendChild(document.createElementNS(SVG, 'rect'));
      r.setAttribute('x', pad + x); r.setAttribute('y', H - h); r.setAttribute('width', bw); r.setAttribute('height', h);
      r.setAttribute('fill', color);
      return r;
    }
    minutes.forEach(function (m) {
      var x = (m[0] - first) * (W - pad) / span;
      var b = bar(x, m[1] * (H - 10) / max, '#9db4d6');
      var tip = b.appendChild(document.createElementNS(SVG, 'title'));
      tip.textContent = minuteText(m[0]) + ': ' + m[1] + ' records, ' + m[2] + ' errors, ' + m[3] + ' warnings';
      if (m[3]) bar(x, (m[2] + m[3]) * (H - 10) / max, '#e5a93b');
      if (m[2]) bar(x, m[2] * (H - 10) / max, '#c0392b');
    });
    function label(x, text, anchor) {
      var t = svg.appendChild(document.createElementNS(SVG, 'text'));
      t.setAttribute('x', x); t.setAttribute('y', H + 14); t.setAttribute('font-size', '11');
      t.setAttribute('text-anchor', anchor);
      t.textContent = text;
    }
    label(pad, minuteText(first), 'start');
    label(W, minuteText(last), 'end');
    var top = svg.appendChild(document.createElementNS(SVG, 'text'));
    top.setAttribute('x', 0); top.setAttribute('y', 12); top.setAttribute('font-size', '11');
    top.textContent = String(max);
    var legend = add(box, el('div', null, 'legend'));
    [['#9db4d6', 'records'], ['#e5a93b', 'warnings'], ['#c0392b', 'errors']].forEach(function (x) {
      var sp = add(legend, el('span'));
      add(sp, el('i')).style.background = x[0];
      add(sp, document.createTextNode(x[1]));
    });
  }

  // Files.
  (function () {
    var s = section('files', 'Files');
    var f = data.files;
    add(s, el('h3', 'What was collected'));
    table(s, ['Name', 'Files', 'Bytes'], f.collected.map(function (c) {
      return [{t: c[0], mono: true}, {t: c[1] ? num(c[2]) : '', n: true}, {t: bytes(c[3]), n: true}];
    }));
    if (f.heapDump) add(s, el('p', 'The heap dump ' + f.heapDump + ' (' + bytes(f.heapDumpBytes) +
      ') holds the runtime\'s whole memory; it is never read here.', 'none'));
    add(s, el('h3', 'Disk usage'));
    source(s, f.diskSource);
    pairs(s, f.disk);
    add(s, el('h3', 'Largest files of the runtime home'));
    source(s, f.listingSource);
    if (f.largest.length === 0) none(s, 'No listing in the bundle.');
    else {
      add(s, el('p', num(f.listed) + ' files, ' + bytes(f.listedBytes)));
      table(s, ['File', 'Bytes'], f.largest.map(function (x) { return [{t: x[0], mono: true}, {t: bytes(x[1]), n: true}]; }));
    }
    add(s, el('h3', 'Entries not read'));
    if (data.notes.length === 0) none(s, 'Every entry was read as expected.');
    else table(s, ['Entry', 'Why'], data.notes.map(function (n) { return [{t: n[0] || '(the bundle)', mono: true}, n[1]]; }));
  })();
  document.body.setAttribute('data-ready', '1');
})();
)js";

}  // namespace gleaner::inspect
