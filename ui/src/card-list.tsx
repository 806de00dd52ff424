// The open panel's list: the cards in their order, drawn a batch at a time
// as the list is scrolled, and what stands in for them while there are none.

import type { JSX, RefObject } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { errorText, type PageData } from "./data";
import { pageIsEnglish, pickText } from "./lang";
import { answerRequest, cardBatch, cardOrder, firstCardCount, requestsFor, unknownSessionRequests, wantsMoreCards } from "./panel-logic";
import { SessionCard, UnknownSessionCard, type AnswerFor } from "./session-card";
import type { PermissionView, SessionView } from "./types";

export function EmptyState() {
  return (
    <div class="empty-state">
      <div class="empty-title">{pickText("All quiet", "조용하네요")}</div>
      <div class="empty-hint">
        {pickText("Run ", "터미널에서 ")}
        <code>claude</code>
        {pickText(" in a terminal and it shows up here.", "를 실행하면 여기에 바로 나타나요.")}
      </div>
    </div>
  );
}

interface CardListProps {
  guide: JSX.Element | null;
  live: SessionView[];
  all: SessionView[];
  pending: PermissionView[];
  // How many of the sessions' cards are drawn, from the top of the order.
  limit: number;
  epoch: number;
  data: PageData;
  showToast: (text: string) => void;
}

// The setup guide first, then requests of sessions the panel does not know, then the sessions in
// their order, each with its first request and the count of the others.
export function CardList({ guide, live, all, pending, limit, epoch, data, showToast }: CardListProps) {
  // Made once, so that the cards' memo sees the same functions at every render.
  const onClick = useCallback((session: SessionView, event: MouseEvent) => {
    if (event.detail > 1) return;
    // Ctrl here: most Linux window managers keep Alt-click for moving windows,
    // so it seldom arrives; where it does, it still works.
    if (event.ctrlKey || event.altKey) {
      data.openFlow(session.id).catch((error) => showToast(errorText(error)));
    } else {
      data.focusSession(session.id).then(
        (notice) => {
          if (notice) showToast(notice);
        },
        (error) => showToast(errorText(error)),
      );
    }
  }, [data]);
  const answerFor = useCallback<AnswerFor>((id) => (decision) => answerRequest(data.answerPermission, id, decision, showToast), [data]);
  const onDismiss = useCallback((s: SessionView) => data.dismissSession(s.id), [data]);

  const liveById = new Map(live.map((s) => [s.id, s]));
  const childrenOf = new Map<string, SessionView[]>();
  for (const s of all) {
    if (!s.parentId || s.parentId === s.id) continue;
    const list = childrenOf.get(s.parentId);
    if (list) list.push(s);
    else childrenOf.set(s.parentId, [s]);
  }
  return (
    <>
      {guide}
      {unknownSessionRequests(live, pending).map((r) => (
        <UnknownSessionCard key={r.id} request={r} epoch={epoch} answerFor={answerFor} />
      ))}
      {cardOrder(live, pending).slice(0, limit).map(({ session, depth, last }) => {
        const requests = requestsFor(session.id, pending);
        const parent = session.parentId && session.parentId !== session.id ? (liveById.get(session.parentId) ?? null) : null;
        return (
          <SessionCard
            key={session.id}
            session={session}
            childSessions={childrenOf.get(session.id) ?? noChildren}
            depth={depth}
            last={last}
            parent={parent}
            request={requests[0] ?? null}
            further={Math.max(0, requests.length - 1)}
            epoch={requests.length > 0 ? epoch : 0}
            answerFor={answerFor}
            onClick={onClick}
            onDismiss={onDismiss}
            english={pageIsEnglish()}
          />
        );
      })}
    </>
  );
}

const noChildren: SessionView[] = [];

// How many cards the list draws: the next batch while what it draws does not
// fill the tallest window, or once it is scrolled near the end of what it
// draws. `drawMore` checks that; it reads the list through `listRef`.
export function useCardLimit(open: boolean, count: number, listRef: RefObject<HTMLElement>) {
  const [limit, setLimit] = useState(() => firstCardCount(screen.height));
  const cardsLeft = useRef(false);
  cardsLeft.current = count > limit;
  const drawMore = () => {
    const list = listRef.current;
    if (!list || !cardsLeft.current) return;
    if (wantsMoreCards(list.scrollTop, list.clientHeight, list.scrollHeight, screen.height)) setLimit((n) => n + cardBatch);
  };

  // Folded, the list starts again from the cards the window can show.
  useEffect(() => {
    if (!open) setLimit(firstCardCount(screen.height));
  }, [open]);

  return { limit, drawMore };
}
