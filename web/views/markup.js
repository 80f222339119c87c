// Writing view markup into the page. Every redraw builds each view as markup text, which is cheap;
// handing it to the engine is not: every new node is parsed, styled, laid out and painted. So a
// container remembers what was last written into it and is left alone when that has not changed,
// and a changed container is brought to the new markup by changing only the nodes that differ.
// Either way the document ends up exactly as if the markup had been written whole. A container
// written here must not be changed by other means, apart from state that every redraw resets
// (the hover glow).

const writtenMarkup = new WeakMap();

// Makes html the whole content of el, unless it already is. True when it wrote.
function writeMarkup(el, html) {
  if (writtenMarkup.get(el) === html) return false;
  el.innerHTML = html;
  writtenMarkup.set(el, html);
  return true;
}

// Shows or hides el, touching it only when that changes.
function setHidden(el, hidden) {
  if (el.hidden !== hidden) el.hidden = hidden;
}

// Makes the content of el the items, markup texts written one after the other, as writeMarkup
// would with their concatenation. Only the items that differ from the ones last written in their
// places are parsed, and their nodes are patched into the existing ones. True when it changed el.
function writeMarkupParts(el, items) {
  const last = writtenMarkup.get(el);
  if (!Array.isArray(last)) {
    el.textContent = "";
    const parts = parseMarkupParts(el, items);
    for (const nodes of parts) for (const n of nodes) el.appendChild(n);
    writtenMarkup.set(el, items.map((html, i) => ({ html, count: parts[i].length })));
    return true;
  }
  // The changed stretch: everything between the unchanged items at either end.
  let from = 0;
  while (from < last.length && from < items.length && last[from].html === items[from]) from++;
  if (from === last.length && from === items.length) return false;
  let lastEnd = last.length, end = items.length;
  while (lastEnd > from && end > from && last[lastEnd - 1].html === items[end - 1]) {
    lastEnd--;
    end--;
  }

  let node = el.firstChild;
  for (let i = 0; i < from; i++) for (let n = 0; n < last[i].count; n++) node = node.nextSibling;
  const old = [];
  for (let i = from; i < lastEnd; i++) {
    const nodes = [];
    for (let n = 0; n < last[i].count; n++, node = node.nextSibling) nodes.push(node);
    old.push(nodes);
  }
  const after = node;
  const fresh = parseMarkupParts(el, items.slice(from, end));

  if (old.length !== fresh.length) {
    for (const nodes of old) for (const n of nodes) n.remove();
    for (const nodes of fresh) for (const n of nodes) el.insertBefore(n, after);
  } else {
    fresh.forEach((nodes, k) => {
      const stale = old[k];
      if (stale.length === nodes.length && stale.every((n, j) => sameKind(n, nodes[j]))) {
        stale.forEach((n, j) => patchNode(n, nodes[j]));
        return;
      }
      let anchor = after;
      for (let j = k; j < old.length && anchor === after; j++) if (old[j].length) anchor = old[j][0];
      for (const n of nodes) el.insertBefore(n, anchor);
      for (const n of stale) n.remove();
    });
  }
  const counts = fresh.map((nodes, k) => ({ html: items[from + k], count: nodes.length }));
  writtenMarkup.set(el, [...last.slice(0, from), ...counts, ...last.slice(lastEnd)]);
  return true;
}

// Each item's nodes, parsed together outside the document in el's kind of content; an empty
// comment, which no view writes, marks where one item ends.
function parseMarkupParts(el, items) {
  const template = document.createElement("template");
  const svg = el instanceof SVGElement;
  template.innerHTML = svg ? `<svg>${items.join("<!---->")}</svg>` : items.join("<!---->");
  const parent = svg ? template.content.firstChild : template.content;
  const parts = [[]];
  for (let n = parent.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === Node.COMMENT_NODE && n.data === "") parts.push([]);
    else parts[parts.length - 1].push(n);
  }
  return items.length ? parts : [];
}

function sameKind(a, b) {
  return a.nodeType === b.nodeType && a.nodeName === b.nodeName;
}

// Brings live to next's attributes and children; next is a detached node of the same kind.
function patchNode(live, next) {
  if (live.nodeType !== Node.ELEMENT_NODE) {
    if (live.nodeValue !== next.nodeValue) live.nodeValue = next.nodeValue;
    return;
  }
  // Names and values only: reading attributes as nodes makes the engine build a node for each.
  const wanted = next.getAttributeNames();
  for (const name of wanted) {
    const value = next.getAttribute(name);
    if (live.getAttribute(name) !== value) live.setAttribute(name, value);
  }
  if (live.getAttributeNames().length !== wanted.length) {
    for (const name of live.getAttributeNames()) if (!next.hasAttribute(name)) live.removeAttribute(name);
  }
  let have = live.firstChild;
  let want = next.firstChild;
  while (want) {
    const following = want.nextSibling;
    if (!have) {
      live.appendChild(want);
    } else if (!sameKind(have, want)) {
      const stale = have;
      have = have.nextSibling;
      live.replaceChild(want, stale);
    } else {
      patchNode(have, want);
      have = have.nextSibling;
    }
    want = following;
  }
  while (have) {
    const stale = have;
    have = have.nextSibling;
    live.removeChild(stale);
  }
}
