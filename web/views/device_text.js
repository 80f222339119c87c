// Markup escaping, and device texts isolated from the program's own text around them.

function esc(s) {
  const text = s == null ? "" : String(s);
  if (!/[&<>"]/.test(text)) return text;
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

// Device texts are isolated from the program's text around them, so a direction mark inside a label
// cannot reorder what follows it: bdi in HTML, an isolated tspan in SVG text, and in plain text (the
// native titles the toolkit draws) LRM FSI … PDI around the text with its own controls balanced.
// The toolkit takes a line's direction from its first strong character, isolates not skipped, so a
// label opening with RLO or a Hebrew letter turned the whole title right to left: the LRM comes
// first. A paragraph break would start a new line with a direction of its own, so it becomes a blank,
// as the page's markup shows it; a closing control that matches nothing would end our isolate early,
// so it goes, and whatever the text leaves open is closed before our PDI.
const BIDI_CLOSER = {
  "\u202A": "\u202C", "\u202B": "\u202C", "\u202D": "\u202C", "\u202E": "\u202C",
  "\u2066": "\u2069", "\u2067": "\u2069", "\u2068": "\u2069",
};
const BIDI_PDF = "\u202C", BIDI_PDI = "\u2069";
const PARAGRAPH_BREAKS = /\r\n|[\n\r\u001C-\u001E\u0085\u2029]/g;

function isolate(text) {
  return `\u200E\u2068${balancedBidi(text == null ? "" : String(text))}${BIDI_PDI}`;
}

function balancedBidi(text) {
  const plain = text.replace(PARAGRAPH_BREAKS, " ");
  if (!/[\u202A-\u202E\u2066-\u2069]/.test(plain)) return plain;
  const owed = [];
  let out = "";
  for (const ch of plain) {
    if (BIDI_CLOSER[ch]) {
      owed.push(BIDI_CLOSER[ch]);
      out += ch;
    } else if (ch === BIDI_PDF) {
      // A PDF ends only an embedding opened since the innermost open isolate.
      if (owed.at(-1) === BIDI_PDF) out += owed.pop();
    } else if (ch === BIDI_PDI) {
      // A PDI ends the innermost open isolate and every embedding opened inside it.
      if (!owed.includes(BIDI_PDI)) continue;
      while (owed.at(-1) === BIDI_PDF) out += owed.pop();
      out += owed.pop();
    } else {
      out += ch;
    }
  }
  return out + owed.reverse().join("");
}

function bdi(text) {
  return `<bdi>${esc(text)}</bdi>`;
}

function svgBidi(text) {
  return `<tspan class="bidi">${esc(text)}</tspan>`;
}
