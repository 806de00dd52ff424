// How views read the lists native code keeps sending: hooks that fetch once,
// follow every update, and keep each record that did not change as the very
// object the view already has, so memoised parts of a view can tell what
// changed by identity alone (native code sends whole tables every time).

import { useEffect, useState } from "preact/hooks";

import type { PageData, Unlisten } from "./data";
import type { PermissionView, SessionView } from "./types";

// Equal JSON values: what a payload parsed twice gives.
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!Object.prototype.hasOwnProperty.call(b, k)) return false;
    if (!sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

// The new list, with every record equal to the previous one of its id taken
// from `previous`; `previous` itself when nothing changed at all.
export function keepUnchanged<T extends { id: string }>(previous: readonly T[], next: T[]): T[] {
  const known = new Map<string, T>();
  for (const item of previous) known.set(item.id, item);
  let changed = previous.length !== next.length;
  const merged = next.map((item, i) => {
    const old = known.get(item.id);
    const kept = old !== undefined && sameValue(old, item) ? old : item;
    if (kept !== previous[i]) changed = true;
    return kept;
  });
  return changed ? merged : (previous as T[]);
}

// Delivers the list from a first fetch, then from every update. An update
// that comes while the fetch is still out is newer than its answer, which
// then gives way; after `stop` nothing more is delivered.
export function followList<T extends { id: string }>(
  fetch: () => Promise<T[] | null>,
  subscribe: (callback: (list: T[]) => void) => Unlisten,
  deliver: (list: T[]) => void,
): Unlisten {
  let active = true;
  let updated = false;
  let current: T[] = [];
  const take = (list: T[]) => {
    const next = keepUnchanged(current, list);
    if (next === current) return;
    current = next;
    deliver(next);
  };
  void fetch().then((list) => {
    if (active && !updated && list !== null) take(list);
  });
  const stop = subscribe((list) => {
    if (!active) return;
    updated = true;
    take(list);
  });
  return () => {
    active = false;
    stop();
  };
}

function useList<T extends { id: string }>(data: PageData, fetch: () => Promise<T[] | null>, subscribe: (callback: (list: T[]) => void) => Unlisten): T[] {
  const [list, setList] = useState<T[]>([]);
  useEffect(() => followList(fetch, subscribe, setList), [data]);
  return list;
}

// The session table; the newest update always wins.
export function useSessions(data: PageData): SessionView[] {
  return useList(data, data.fetchSessions, data.subscribeSessions);
}

// The held permission requests.
export function usePermissions(data: PageData): PermissionView[] {
  return useList(data, data.fetchPermissions, data.subscribePermissions);
}
