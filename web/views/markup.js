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

// Sets an element's text or an attribute only when it differs.
function setText(el, text) {
  const value = String(text == null ? "" : text);
  if (el.textContent !== value) el.textContent = value;
}

function setAttributeText(el, name, value) {
  const text = String(value == null ? "" : value);
  if (el.getAttribute(name) !== text) el.setAttribute(name, text);
}

// One element whose content is itself in parts, as a part of a longer markup: when it changes,
// only the parts inside it that changed are written.
function markupGroup(open, parts, close) {
  return { open, parts, close, html: open + parts.map(markupText).join("") + close };
}

function markupText(item) {
  return typeof item === "string" ? item : item.html;
}

// Makes the content of el the items, markup texts (or groups) written one after the other, as
// writeMarkup would with their concatenation. Only the items that differ from the ones last written
// in their places are parsed, and their nodes are patched into the existing ones; a changed group
// that kept its opening tag is written the same way inside. True when it changed el.
function writeMarkupParts(el, items) {
  const last = writtenMarkup.get(el);
  if (!Array.isArray(last)) {
    el.textContent = "";
    const parsed = parseMarkupParts(el, items);
    for (const nodes of parsed) for (const n of nodes) el.appendChild(n);
    writtenMarkup.set(el, items.map((item, i) => writtenEntry(item, parsed[i].length)));
    return true;
  }
  // The changed stretch: everything between the unchanged items at either end.
  let from = 0;
  while (from < last.length && from < items.length && last[from].html === markupText(items[from])) from++;
  if (from === last.length && from === items.length) return false;
  let lastEnd = last.length, end = items.length;
  while (lastEnd > from && end > from && last[lastEnd - 1].html === markupText(items[end - 1])) {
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
  const changed = items.slice(from, end);
  const entries = [];

  if (old.length !== changed.length) {
    const parsed = parseMarkupParts(el, changed);
    for (const nodes of old) for (const n of nodes) n.remove();
    parsed.forEach((nodes, k) => {
      for (const n of nodes) el.insertBefore(n, after);
      entries.push(writtenEntry(changed[k], nodes.length));
    });
  } else {
    // A group that kept its element is written inside; the rest is parsed in one go.
    const inside = changed.map((item, k) => typeof item !== "string" && last[from + k].open === item.open &&
      old[k].length === 1 && Array.isArray(writtenMarkup.get(old[k][0])));
    const parsed = parseMarkupParts(el, changed.filter((item, k) => !inside[k]));
    let next = 0;
    changed.forEach((item, k) => {
      const stale = old[k];
      if (inside[k]) {
        writeMarkupParts(stale[0], item.parts);
        entries.push(writtenEntry(item, 1));
        return;
      }
      const nodes = parsed[next++];
      entries.push(writtenEntry(item, nodes.length));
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
  writtenMarkup.set(el, [...last.slice(0, from), ...entries, ...last.slice(lastEnd)]);
  return true;
}

function writtenEntry(item, count) {
  return typeof item === "string" ? { html: item, count } : { html: item.html, count, open: item.open };
}

// Each item's nodes, parsed together outside the document in el's kind of content. An empty
// comment, which no view writes, marks where one item (or one part inside a group) ends; the
// parts of a group are remembered on its element, as if written there by writeMarkupParts.
function parseMarkupParts(el, items) {
  if (!items.length) return [];
  const template = document.createElement("template");
  const svg = el instanceof SVGElement;
  const text = items.map(separatedMarkup).join("<!---->");
  template.innerHTML = svg ? `<svg>${text}</svg>` : text;
  const parsed = splitAtMarks(svg ? template.content.firstChild : template.content);
  items.forEach((item, i) => {
    if (typeof item !== "string") rememberGroup(parsed[i][0], item);
  });
  return parsed;
}

function separatedMarkup(item) {
  return typeof item === "string" ? item : item.open + item.parts.map(separatedMarkup).join("<!---->") + item.close;
}

// The children of parent in runs between the empty comments, which are taken out.
function splitAtMarks(parent) {
  const runs = [[]];
  for (let n = parent.firstChild; n;) {
    const next = n.nextSibling;
    if (n.nodeType === Node.COMMENT_NODE && n.data === "") {
      n.remove();
      runs.push([]);
    } else {
      runs[runs.length - 1].push(n);
    }
    n = next;
  }
  return runs;
}

function rememberGroup(element, group) {
  const runs = splitAtMarks(element);
  group.parts.forEach((part, i) => {
    if (typeof part !== "string") rememberGroup(runs[i][0], part);
  });
  writtenMarkup.set(element, group.parts.map((part, i) => writtenEntry(part, runs[i].length)));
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
  // A group's element takes over the record of the parts it now holds.
  const parts = writtenMarkup.get(next);
  if (parts) writtenMarkup.set(live, parts);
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
