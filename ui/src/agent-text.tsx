// How text that agents supply is put in front of the user. Such text can
// carry invisible characters that reorder what is read: a held command
// `rm -rf ~/important` followed by U+202E and reversed text reads as a harmless
// `--dry-run` variant. Every agent text is therefore shown with those
// characters made visible, and set apart so that what remains (right-to-left
// letters, say) cannot reorder the page's own words around it.

import type { JSX } from "preact";

// The bidirectional controls, and the invisible characters that could hide a
// difference in a command (zero-width space, word joiner, byte-order mark).
// The zero-width joiner and non-joiner stay: emoji sequences and several
// scripts need them, and they move nothing.
const HIDDEN = /[\u061C\u200B\u200E\u200F\u202A-\u202E\u2060\u2066-\u2069\uFEFF]/g;

// Letters and digits that are right to left (and the blocks reserved for
// them): the only characters left after `revealControls` that can move
// their neighbours.
const RIGHT_TO_LEFT = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFE\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;

const FIRST_STRONG_ISOLATE = "\u2068";
const POP_DIRECTIONAL_ISOLATE = "\u2069";

function marker(character: string): string {
  const code = character.codePointAt(0) ?? 0;
  return `‹U+${code.toString(16).toUpperCase().padStart(4, "0")}›`;
}

// The text with each hidden character written out, as "‹U+202E›".
export function revealControls(text: string | null | undefined): string {
  return (text ?? "").replace(HIDDEN, marker);
}

// The text without the hidden characters, for places too small for a
// marker (a two-letter abbreviation).
export function dropControls(text: string | null | undefined): string {
  return (text ?? "").replace(HIDDEN, "");
}

// For plain-text places such as tooltips, where no element can isolate: the
// revealed text, between isolating marks when it holds right-to-left text.
export function isolatedText(text: string | null | undefined): string {
  const shown = revealControls(text);
  return RIGHT_TO_LEFT.test(shown) ? FIRST_STRONG_ISOLATE + shown + POP_DIRECTIONAL_ISOLATE : shown;
}

interface AgentTextProps {
  text: string | null | undefined;
  class?: string;
  // A tooltip made with `isolatedText` for its agent parts: the window's
  // own (`title`) or one the panel draws (`tip`, see tooltip.ts).
  title?: string;
  tip?: string;
  style?: JSX.CSSProperties;
}

// An agent text in the page: revealed, in an element of its own direction.
export function AgentText({ text, class: name, title, tip, style }: AgentTextProps): JSX.Element {
  return (
    <bdi class={name} title={title} data-tip={tip} style={style}>
      {revealControls(text)}
    </bdi>
  );
}

// A phrase that may wrap at its spaces only, as Korean is set: each word is
// revealed and kept on one line. (Between Korean letters the page's
// keep-all does that already; this also holds a bracket to the word it
// belongs to, as in "프로젝트(나만)", where browsers would break before it.)
export function WholeWords({ text }: { text: string | null | undefined }): JSX.Element {
  const pieces = revealControls(text).split(/(\s+)/);
  return (
    <>
      {pieces.map((piece, i) =>
        i % 2 === 1 || piece === "" ? (
          piece
        ) : (
          <span key={i} class="whole-word">
            {piece}
          </span>
        ),
      )}
    </>
  );
}

// A command or path: revealed, with a line-break chance after every "/", so
// that a long path wraps between its folders rather than inside a name.
export function CommandText({ text }: { text: string | null | undefined }): JSX.Element {
  const pieces = revealControls(text).split(/(?<=\/)/);
  return <>{pieces.flatMap((piece, i) => (i === 0 ? [piece] : [<wbr key={i} />, piece]))}</>;
}
