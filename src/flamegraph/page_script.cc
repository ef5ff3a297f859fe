/*
 * Holds the page's stylesheet and script as raw string constants. The script parses the
 * "flame-data" JSON: nodes come as pairs of parent and frame index, and stacks as sevens (leaf
 * node, weight, samples, application, flow and pool index, cpu). It rebuilds each node's children
 * sorted by frame name, and choose sums the stacks of the selected group up each leaf's parent
 * chain. render draws from the zoomed node, dropping anything under a pixel wide, and draws the
 * zoom's ancestors full width and faded. Clicks, the search, the group selector, the flip switch
 * and resizes each recompute state and redraw; reveal then scrolls to the chosen frame.
 */
#include "flamegraph/page_script.h"

namespace gleaner::flamegraph {

// The body is a full-height column in which #view takes the remaining height and scrolls
// vertically. margin-top:auto pushes a short #graph to the bottom of #view, where render puts the
// root row. The icicle class, which render sets when the graph is flipped, removes that margin so
// the graph starts at the top. Labels ignore pointer events, so hover and clicks reach the rect
// underneath. The faded class marks the zoomed node's ancestors. #tip is fixed and hidden until
// the mousemove handler fills and places it.
const std::string_view kPageStyle = R"css(
html, body { height: 100%; }
body { margin: 0; padding: 8px 10px; box-sizing: border-box; display: flex; flex-direction: column;
       font: 13px sans-serif; color: #222; background: #fff; }
h1 { font-size: 18px; margin: 0 0 4px 0; }
#runtime { font-weight: bold; margin-bottom: 2px; overflow-wrap: anywhere; }
#facts { color: #555; margin-bottom: 6px; }
.controls { display: flex; flex-wrap: wrap; gap: 10px; align-items: center; margin-bottom: 6px; }
.controls select { max-width: 46em; }
#search { width: 22em; }
#matched { color: #a0a; font-weight: bold; }
#legend span { display: inline-block; margin-right: 14px; }
#legend i { display: inline-block; width: 12px; height: 12px; margin-right: 4px; vertical-align: -2px; }
#details { height: 1.4em; margin: 4px 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
#view { flex: 1 1 auto; min-height: 200px; overflow-y: scroll; overflow-x: hidden; display: flex; flex-direction: column; }
#graph { display: block; flex: none; margin-top: auto; }
#view.icicle #graph { margin-top: 0; }
#graph rect { stroke: #fff; stroke-width: 0.5; cursor: pointer; }
#graph rect.faded { opacity: 0.45; }
#graph text { font: 11px monospace; fill: #000; pointer-events: none; }
#tip { position: fixed; display: none; pointer-events: none; background: #ffffe8; border: 1px solid #999;
       padding: 3px 6px; max-width: 60em; white-space: pre-wrap; word-break: break-all; font: 12px sans-serif; }
)css";

// Node, stack and group layout of the data: see flamegraph_page.cc.
const std::string_view kPageScript = R"js(
(function () {
  'use strict';
  var NS = 'http://www.w3.org/2000/svg';
  var ROW = 18;
  var data = JSON.parse(document.getElementById('flame-data').textContent);
  var frames = data.frames, kinds = data.kinds, nodeData = data.nodes, stackData = data.stacks;
  var grand = data.totalWeight;
  var n = nodeData.length / 2;
  var parent = new Int32Array(n), frameOf = new Int32Array(n), depth = new Int32Array(n);
  var i, k;
  for (i = 0; i < n; i++) {
    parent[i] = nodeData[2 * i];
    frameOf[i] = nodeData[2 * i + 1];
    if (i > 0) depth[i] = depth[parent[i]] + 1;
  }
  // Children of every node, in the order of their frames' names.
  var rank = new Int32Array(frames.length);
  frames.map(function (f, j) { return j; })
    .sort(function (a, b) { return frames[a] < frames[b] ? -1 : frames[a] > frames[b] ? 1 : 0; })
    .forEach(function (f, r) { rank[f] = r; });
  var childStart = new Int32Array(n + 1);
  for (i = 1; i < n; i++) childStart[parent[i] + 1]++;
  for (i = 0; i < n; i++) childStart[i + 1] += childStart[i];
  var children = new Int32Array(Math.max(n - 1, 0)), next = childStart.slice(0, n);
  for (i = 1; i < n; i++) children[next[parent[i]]++] = i;
  for (i = 0; i < n; i++) {
    if (childStart[i + 1] - childStart[i] < 2) continue;
    var seg = Array.prototype.slice.call(children, childStart[i], childStart[i + 1]);
    seg.sort(function (a, b) { return rank[frameOf[a]] - rank[frameOf[b]]; });
    children.set(seg, childStart[i]);
  }

  var total = new Float64Array(n), count = new Float64Array(n), cpu = new Float64Array(n);
  var stacks = stackData.length / 7;
  // Sums the stacks of one group (kind 1 application, 2 flow, 3 pool; 0 every stack) into the nodes.
  function choose(kind, index) {
    total.fill(0);
    count.fill(0);
    cpu.fill(0);
    for (var s = 0; s < stacks; s++) {
      var o = 7 * s;
      if (kind > 0 && stackData[o + 2 + kind] !== index) continue;
      var w = stackData[o + 1], c = stackData[o + 2], u = stackData[o + 6];
      for (var v = stackData[o]; v >= 0; v = parent[v]) {
        total[v] += w;
        count[v] += c;
        cpu[v] += u;
      }
    }
  }

  var svg = document.getElementById('graph');
  var view = document.getElementById('view');
  var flip = document.getElementById('flip');
  var upside = false;  // root at the top
  var details = document.getElementById('details');
  var tip = document.getElementById('tip');
  var search = document.getElementById('search');
  var matched = document.getElementById('matched');
  var group = document.getElementById('group');
  var zoomNode = 0;
  var matches = null;

  function label(v) { return v === 0 ? 'all threads' : frames[frameOf[v]]; }
  function pct(w) { return grand > 0 ? (100 * w / grand).toFixed(2) + '%' : '0%'; }
  // CPU in percent of one core, averaged over the samples of the profile.
  function cores(u) {
    var samples = data.facts.samples;
    return (samples > 0 ? u / 1000 / samples : 0).toFixed(1) + '% of one core';
  }
  function describe(v) {
    return label(v) + '\n' + pct(total[v]) + ' of CPU (share), ' + cores(cpu[v]) + ', ' + count[v] +
        (count[v] === 1 ? ' sample' : ' samples');
  }
  function hash(text) {
    var h = 0;
    for (var j = 0; j < text.length; j++) h = (h * 31 + text.charCodeAt(j)) | 0;
    return Math.abs(h);
  }
  var palette = [[200, 55], [42, 80], [12, 78], [0, 0]];  // runtime, JDK, application, added by the tool
  var colours = [];
  function colour(v) {
    if (v === 0) return 'hsl(0,0%,78%)';
    var f = frameOf[v];
    if (matches && matches[f]) return 'rgb(225,0,225)';
    if (colours[f] === undefined) {
      var p = palette[kinds[f]], h = hash(frames[f]);
      colours[f] = 'hsl(' + (p[0] + h % 18) + ',' + p[1] + '%,' + (kinds[f] === 3 ? 70 : 52 + h % 22) + '%)';
    }
    return colours[f];
  }
  // The width of a label's character, measured in the page's own font.
  var charWidth = 6.7;
  (function () {
    var t = document.createElementNS(NS, 'text');
    t.textContent = '0123456789';
    svg.appendChild(t);
    var w = t.getComputedTextLength();
    svg.removeChild(t);
    if (w > 0) charWidth = w / 10;
  })();
  // A frame's class and method without the package: what tells frames apart in little room.
  function shortName(text) {
    var last = text.lastIndexOf('.');
    if (last <= 0) return text;
    var before = text.lastIndexOf('.', last - 1);
    return before < 0 ? text : text.slice(before + 1);
  }
  // The label of a frame `px` pixels wide: its name, else its class and method, else the end of
  // those after an ellipsis; nothing where fewer than three characters fit.
  function fitText(text, px) {
    var chars = Math.floor(px / charWidth);
    if (chars < 3) return '';
    if (text.length <= chars) return text;
    var s = shortName(text);
    return s.length <= chars ? s : '\u2026' + s.slice(s.length - chars + 1);
  }

  function render() {
    var width = Math.max(view.clientWidth, 200);
    if (!(total[zoomNode] > 0)) zoomNode = 0;
    var scale = total[zoomNode] > 0 ? width / total[zoomNode] : 0;
    var items = [];
    for (var a = parent[zoomNode]; a >= 0; a = parent[a]) items.push(a, 0, width, 1);
    var maxDepth = depth[zoomNode];
    var todo = [zoomNode, 0];
    while (todo.length) {
      var x = todo.pop(), v = todo.pop(), w = total[v] * scale;
      if (w < 1) continue;  // narrower than a pixel: neither it nor its children are drawn
      items.push(v, x, w, 0);
      if (depth[v] > maxDepth) maxDepth = depth[v];
      for (k = childStart[v]; k < childStart[v + 1]; k++) {
        var c = children[k];
        if (total[c] > 0) todo.push(c, x);
        x += total[c] * scale;
      }
    }
    var height = (maxDepth + 1) * ROW;
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    svg.setAttribute('width', width);
    svg.setAttribute('height', height);
    var frag = document.createDocumentFragment();
    for (var j = 0; j < items.length; j += 4) {
      var node = items[j], y = upside ? depth[node] * ROW : height - (depth[node] + 1) * ROW;
      var r = document.createElementNS(NS, 'rect');
      r.setAttribute('x', items[j + 1].toFixed(1));
      r.setAttribute('y', y);
      r.setAttribute('width', Math.max(items[j + 2] - 0.5, 0.5).toFixed(1));
      r.setAttribute('height', ROW - 1);
      r.setAttribute('fill', colour(node));
      r.setAttribute('data-n', node);
      r.setAttribute('aria-label', label(node));
      var cls = [];
      if (items[j + 3]) cls.push('faded');
      if (matches && node > 0 && matches[frameOf[node]]) cls.push('match');
      if (cls.length) r.setAttribute('class', cls.join(' '));
      frag.appendChild(r);
      var shown = fitText(label(node), items[j + 2] - 6);
      if (shown) {
        var t = document.createElementNS(NS, 'text');
        t.setAttribute('x', (items[j + 1] + 3).toFixed(1));
        t.setAttribute('y', y + 13);
        t.setAttribute('data-n', node);
        t.textContent = shown;
        frag.appendChild(t);
      }
    }
    svg.appendChild(frag);
    view.className = upside ? 'icicle' : '';
  }

  // Scrolls the graph so that frame `v` and the two rows nearer the root are in view: the root
  // itself when `v` is the root.
  function reveal(v) {
    var height = Number(svg.getAttribute('height')), context = 2 * ROW;
    if (upside) {
      view.scrollTop = Math.max(depth[v] * ROW - context, 0);
    } else {
      view.scrollTop = Math.max(Math.min(height - depth[v] * ROW + context, height) - view.clientHeight, 0);
    }
  }

  function nodeAt(e) {
    var a = e.target && e.target.getAttribute ? e.target.getAttribute('data-n') : null;
    return a === null ? -1 : Number(a);
  }
  svg.addEventListener('mousemove', function (e) {
    var v = nodeAt(e);
    if (v < 0) { tip.style.display = 'none'; return; }
    details.textContent = describe(v).replace('\n', ': ');
    tip.textContent = describe(v);
    tip.style.display = 'block';
    var left = e.clientX + 12, top = e.clientY + 14;
    if (left + tip.offsetWidth > window.innerWidth) left = Math.max(window.innerWidth - tip.offsetWidth - 4, 0);
    if (top + tip.offsetHeight > window.innerHeight) top = e.clientY - tip.offsetHeight - 8;
    tip.style.left = left + 'px';
    tip.style.top = top + 'px';
  });
  svg.addEventListener('mouseleave', function () { tip.style.display = 'none'; });
  svg.addEventListener('click', function (e) {
    var v = nodeAt(e);
    if (v < 0) return;
    zoomNode = v;
    render();
    reveal(v);
  });
  document.getElementById('reset').addEventListener('click', function () {
    zoomNode = 0;
    render();
    reveal(0);
  });
  flip.addEventListener('change', function () {
    upside = flip.checked;
    render();
    reveal(zoomNode);
  });

  // Frames whose name holds the search text (any case), or match /a regular expression/.
  function applySearch() {
    var q = search.value;
    matches = null;
    matched.textContent = '';
    if (!q) return;
    var test;
    if (q.length > 2 && q.charAt(0) === '/' && q.charAt(q.length - 1) === '/') {
      var re;
      try { re = new RegExp(q.slice(1, -1)); } catch (err) { matched.textContent = 'not a regular expression'; return; }
      test = function (f) { return re.test(f); };
    } else {
      var low = q.toLowerCase();
      test = function (f) { return f.toLowerCase().indexOf(low) >= 0; };
    }
    matches = new Uint8Array(frames.length);
    for (var f = 0; f < frames.length; f++) matches[f] = test(frames[f]) ? 1 : 0;
    // A match below another match is part of it: count it once.
    var sum = 0, usum = 0, todo = [0];
    while (todo.length) {
      var v = todo.pop();
      if (v > 0 && matches[frameOf[v]]) { sum += total[v]; usum += cpu[v]; continue; }
      for (k = childStart[v]; k < childStart[v + 1]; k++) if (total[children[k]] > 0) todo.push(children[k]);
    }
    matched.textContent = 'Matched: ' + pct(sum) + ' of CPU (share), ' + cores(usum);
  }
  search.addEventListener('input', function () { applySearch(); render(); });

  function addGroup(title, names, kind) {
    if (!names.length) return;
    var og = document.createElement('optgroup');
    og.label = title;
    names.forEach(function (name, j) {
      var o = document.createElement('option');
      o.value = kind + ':' + j;
      o.textContent = name;
      og.appendChild(o);
    });
    group.appendChild(og);
  }
  addGroup('Application', data.apps, 1);
  addGroup('Flow', data.flows, 2);
  addGroup('Pool', data.pools, 3);
  group.addEventListener('change', function () {
    var p = group.value.split(':');
    choose(Number(p[0]), Number(p[1]));
    zoomNode = 0;
    applySearch();
    render();
    reveal(0);
    details.textContent = p[0] === '0' ? '' : 'Selected: ' + pct(total[0]) + ' of CPU (share), ' + cores(cpu[0]);
  });

  var f = data.facts;
  document.getElementById('runtime').textContent = f.runtime;
  if (!f.runtime) document.getElementById('runtime').style.display = 'none';
  document.getElementById('facts').textContent = f.samples + ' samples from ' + f.from + ' to ' + f.to +
      (f.version ? ' \u00b7 runtime ' + f.version : '') + ' \u00b7 ' + f.folder +
      ' \u00b7 width is CPU time: each stack weighs its thread\'s CPU share in its sample';
  choose(0, 0);
  if (!(total[0] > 0)) details.textContent = 'No thread used measurable CPU time in this profile.';
  flip.checked = false;
  render();
  reveal(0);
  window.addEventListener('resize', render);
  document.documentElement.setAttribute('data-render-ms', String(Math.round(performance.now())));
})();
)js";

}  // namespace gleaner::flamegraph
