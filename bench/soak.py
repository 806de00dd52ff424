#!/usr/bin/env python3
"""Soak run of perivo-harness: many sessions posting hook events through the
real hook script, held permission requests answered through the page command
`answer_permission`, dismissals and status-bar menu toggles, for a few
minutes. Loopback only, in the temporary HOME it is given.

At the end it checks that every held request's hook output carried the
decision meant for that very request (the request's number is in its tool
input), that none was lost or late by the hook script's own limit, that no
hook event was lost, and that the harness's memory and thread count stayed
flat after warm-up. Exits 1 when a check fails, 2 when it could not run.

Run it through bench/soak.sh, which makes the temporary HOME.
"""

import argparse
import collections
import http.client
import json
import os
import random
import socket
import statistics
import subprocess
import sys
import threading
import time

# The hook script's own limits (hook.sh): a hook event's curl gives up after
# 2 s, a permission request's after 35 s; the program holds a request 30 s.
EVENT_CURL_LIMIT_S = 2.0
PERMISSION_LIMIT_S = 35.0
HOLD_S = 30.0
HOOK_PORT = 47321
MAX_HELD = 16

# What the panel answers, by share of the requests. The kinds whose output
# carries the request's own number (allowAlways: its rule; answer: its
# question) show a misrouted answer by themselves; the others show one as a
# wrong kind.
DECISION_MIX = [
    ("allowAlways", 35),
    ("answer", 25),
    ("allow", 15),
    ("deny", 15),
    ("terminal", 8),
    ("unanswered", 2),
]

MENU_TOGGLES = ["pin", "toggle", "left", "right", "vpos-top", "vpos-mid", "vpos-bottom"]


def wrap(decision):
    return {"hookSpecificOutput": {"decision": decision, "hookEventName": "PermissionRequest"}}


class Failures:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []

    def add(self, text):
        with self.lock:
            if len(self.items) < 200:
                self.items.append(text)
            print("FAIL: " + text, file=sys.stderr, flush=True)

    def count(self):
        with self.lock:
            return len(self.items)


class Harness:
    """perivo-harness as a child: page commands and menu items in, the lines it
    prints read at once (a reader that lags would stall its main thread)."""

    def __init__(self, path, env):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=0)
        self.output_bytes = 0
        self.write_lock = threading.Lock()
        self.cond = threading.Condition()
        self.next_id = 0
        self.replies = {}
        self.setup_done = False
        self.ended = False
        self.held = {}  # request tag -> (permission id, session id)
        self.session_broadcasts = 0
        self.permission_lists = 0
        self.unapplied = 0
        self.max_held_seen = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _lines(self):
        # Large reads: the session broadcasts are big and many.
        fd = self.proc.stdout.fileno()
        parts = []
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                return
            self.output_bytes += len(chunk)
            start = 0
            while (end := chunk.find(b"\n", start)) >= 0:
                parts.append(chunk[start:end])
                yield b"".join(parts)
                parts = []
                start = end + 1
            parts.append(chunk[start:])

    def _read(self):
        for raw in self._lines():
            if raw.startswith(b'{"event":"sessions"'):
                with self.cond:
                    self.session_broadcasts += 1
                continue
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            with self.cond:
                if "id" in line and ("ok" in line or "error" in line):
                    self.replies[line["id"]] = line
                elif line.get("event") == "permissions":
                    self.permission_lists += 1
                    views = line.get("payload") or []
                    self.max_held_seen = max(self.max_held_seen, len(views))
                    for view in views:
                        tag = request_tag(view)
                        if tag is not None and tag not in self.held:
                            self.held[tag] = (view.get("id"), view.get("sessionId"), time.monotonic())
                elif line.get("event") == "permission-unapplied":
                    self.unapplied += 1
                elif line.get("op") == "all-workspaces":
                    self.setup_done = True
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def _send(self, message):
        with self.cond:
            self.next_id += 1
            ident = self.next_id
        message["id"] = ident
        data = (json.dumps(message, separators=(",", ":")) + "\n").encode()
        with self.write_lock:
            self.proc.stdin.write(data)
        return ident

    def _reply(self, ident, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while ident not in self.replies and not self.ended:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.replies.pop(ident, None)

    def command(self, name, args=None, timeout=30.0):
        """The command's answer, {"ok": ..} or {"error": ..}; None when none came."""
        return self._reply(self._send({"command": name, "args": args or {}}), timeout)

    def menu(self, item, timeout=30.0):
        return self._reply(self._send({"menu": item}), timeout)

    def wait(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate() and not self.ended:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return predicate()

    def take_held(self, tag, timeout):
        """Waits until the pages were shown the request `tag`; its (id, session,
        time first shown)."""
        found = self.wait(lambda: tag in self.held, timeout)
        with self.cond:
            return self.held.pop(tag, None) if found else None

    def forget_held(self, tag):
        with self.cond:
            self.held.pop(tag, None)


def request_tag(view):
    """The soak number a held request carries in its tool input, or None."""
    detail = view.get("detail") or ""
    if detail.startswith("echo soak-"):
        return detail[len("echo "):]
    questions = view.get("questions")
    if isinstance(questions, list) and questions and isinstance(questions[0], dict):
        text = questions[0].get("question", "")
        if text.startswith("Which soak-") and text.endswith("?"):
            return text[len("Which "):-1]
    return None


class Slots(collections.deque):
    """Event sessions waiting for their next event, taken turn about."""

    def __init__(self):
        super().__init__()
        self.lock = threading.Lock()


def proc_status(pid):
    """VmRSS in KiB and the thread count of `pid`, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["Threads"])
    except (OSError, KeyError, ValueError):
        return None


class Soak:
    def __init__(self, opts, harness, hook, env):
        self.opts = opts
        self.h = harness
        self.hook = hook
        self.env = env
        self.fail = Failures()
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.pid_text = str(os.getpid())
        self.n = collections.Counter()  # events, requests, answers, failures by kind...
        # Times in seconds: script_s, post_s (events); answer_s, request_s,
        # held_s as (seconds from shown to the hook's output, kind).
        self.times = collections.defaultdict(list)
        self.expected = {}  # session id -> (tools posted, last tool text)
        self.retired = collections.deque()  # (session id, time its last event was posted)
        self.next_request = 0
        self.kinds = collections.Counter()
        # Samples: (seconds since start, rss KiB, threads)
        self.samples = []

    # -- hook events -------------------------------------------------------

    def run_hook(self, args, payload, timeout):
        started = time.monotonic()
        r = subprocess.run(["/bin/sh", self.hook] + args, input=json.dumps(payload).encode(), env=self.env,
                           capture_output=True, timeout=timeout)
        return r, time.monotonic() - started

    def post_event(self, payload, through_script):
        """One hook event, through the real hook script or as the same POST
        with the script's headers (far cheaper on a loaded machine). A direct
        post that takes the script's whole curl limit counts as late: the
        script would have given up on it."""
        took = None
        if through_script:
            try:
                r, took = self.run_hook(["event", "claude", self.pid_text], payload, 30)
                if r.returncode != 0:
                    self.fail.add(f"hook script exited {r.returncode}: {r.stderr[-200:]!r}")
            except subprocess.TimeoutExpired:
                self.fail.add(f"hook script for {payload['hook_event_name']} did not end in 30 s")
        else:
            started = time.monotonic()
            status = post_hook(payload, self.pid_text)
            took = time.monotonic() - started
            if status != 200:
                self.fail.add(f"hook post of {payload['hook_event_name']} for {payload['session_id']}: {status}")
            elif took >= EVENT_CURL_LIMIT_S:
                self.fail.add(f"hook post of {payload['hook_event_name']} took {took:.2f} s, over curl's "
                              f"{EVENT_CURL_LIMIT_S:.0f} s")
                with self.lock:
                    self.n['late_events'] += 1
        with self.lock:
            # What the table must show once the listener has applied it.
            sid = payload["session_id"]
            if payload["hook_event_name"] == "PreToolUse" and "agent_id" not in payload:
                tools = self.expected.get(sid, (0, ""))[0] + 1
                self.expected[sid] = (tools, "Bash " + payload["tool_input"]["command"])
            elif payload["hook_event_name"] == "SessionEnd":
                self.expected.pop(sid, None)
                self.n['ended_sessions'] += 1
            self.n['events'] += 1
            if through_script:
                self.n['script_events'] += 1
                if took is not None:
                    self.times['script_s'].append(took)
            elif took is not None:
                self.times['post_s'].append(took)

    def slot_steps(self, slot):
        """The hook events of one slot, one after another: sessions of a few
        turns of tool calls, each then retired (dismissed after its check) or
        ended by SessionEnd. The code after each yield runs once that event
        was posted."""
        rng = random.Random(self.opts.seed * 1000 + slot)
        generation = 0
        while True:
            sid = f"soak-ev-{slot}-{generation}"
            base = {"session_id": sid, "cwd": f"/tmp/soak/project-{slot % 7}",
                    "transcript_path": f"/tmp/soak/{sid}.jsonl"}
            yield dict(base, hook_event_name="SessionStart")
            for turn in range(rng.randint(1, 4)):
                yield dict(base, hook_event_name="UserPromptSubmit", prompt=f"soak turn {turn} of {sid}")
                for call in range(rng.randint(2, 10)):
                    command = f"echo {sid}-{turn}-{call}"
                    yield dict(base, hook_event_name="PreToolUse", tool_name="Bash", tool_input={"command": command})
                    if call == 1 and rng.random() < 0.3:
                        aid = f"a-{turn}"
                        yield dict(base, hook_event_name="SubagentStart", agent_id=aid, agent_type="Explore")
                        yield dict(base, hook_event_name="PreToolUse", agent_id=aid, agent_type="Explore",
                                   tool_name="Read", tool_input={"file_path": f"/tmp/soak/{sid}.txt"})
                        yield dict(base, hook_event_name="SubagentStop", agent_id=aid, agent_type="Explore")
                    yield dict(base, hook_event_name="PostToolUse", tool_name="Bash")
                yield dict(base, hook_event_name="Stop")
            if rng.random() < 0.25:
                # Ended by the agent: gone from the table without a dismissal.
                yield dict(base, hook_event_name="SessionEnd")
            else:
                with self.lock:
                    self.retired.append((sid, time.monotonic()))
            generation += 1

    def event_worker(self, slots, through_script):
        """Posts the next event of the slot whose turn it is; every slot's
        session stays live while the others post. The direct posters share
        the event rate; the hook script is slow enough by itself."""
        interval = 0.0 if through_script else self.opts.event_workers / self.opts.event_rate
        next_at = time.monotonic()
        while not self.stop.is_set():
            with slots.lock:
                slot = slots.popleft()
            self.post_event(next(slot), through_script)
            with slots.lock:
                slots.append(slot)
            next_at = max(next_at + interval, time.monotonic() - 1.0)
            self.stop.wait(max(0.0, next_at - time.monotonic()))

    def sessions_now(self):
        reply = self.h.command("get_sessions", timeout=60)
        if reply is None or "ok" not in reply:
            self.fail.add(f"get_sessions gave {reply!r}")
            return None
        return {s.get("id"): s for s in reply["ok"]}

    def check_session(self, sid, table, give_up):
        """True when `sid` shows every tool call posted for it; a lost event
        is reported once the listener had ample time to apply it."""
        with self.lock:
            tools, last = self.expected.get(sid, (0, ""))
        s = table.get(sid)
        if s is not None and s.get("tools") == tools and s.get("lastTool") == last:
            return True
        if give_up:
            got = None if s is None else (s.get("tools"), s.get("lastTool"))
            self.fail.add(f"session {sid}: expected {tools} tool calls ending with {last!r}, table has {got!r}")
        return False

    def dismisser(self):
        """Checks retired sessions against what was posted, then dismisses them
        through the page command, as the card's × does."""
        while not self.stop.wait(3.0):
            self.retire_round(final=False)

    def retire_round(self, final):
        with self.lock:
            batch = list(self.retired)
            self.retired.clear()
        if not batch:
            return
        table = self.sessions_now()
        if table is None:
            return
        now = time.monotonic()
        keep = []
        for sid, posted in batch:
            # The listener applies an event after its reply: give it time.
            if self.check_session(sid, table, give_up=final or now - posted > 20):
                reply = self.h.command("dismiss_session", {"id": sid})
                if reply is None or reply.get("ok", "missing") is not None:
                    self.fail.add(f"dismiss_session {sid} gave {reply!r}")
                with self.lock:
                    self.expected.pop(sid, None)
                    self.n['retire_checked'] += 1
                    self.n['dismissed'] += 1
            elif not (final or now - posted > 20):
                keep.append((sid, posted))
            else:
                with self.lock:
                    self.expected.pop(sid, None)
                    self.n['retire_checked'] += 1
        with self.lock:
            self.retired.extendleft(reversed(keep))

    # -- permission requests ------------------------------------------------

    def pick_kind(self, rng):
        total = sum(w for _, w in DECISION_MIX)
        at = rng.uniform(0, total)
        for kind, weight in DECISION_MIX:
            at -= weight
            if at <= 0:
                return kind
        return DECISION_MIX[0][0]

    def request_for(self, n, kind):
        """The hook input of request n, the decision the panel gives and the
        hook output that decision must produce."""
        tag = f"soak-{n}"
        sid = f"soak-perm-{n % 20}"
        base = {"session_id": sid, "hook_event_name": "PermissionRequest", "cwd": "/tmp/soak/perm",
                "transcript_path": f"/tmp/soak/{sid}.jsonl"}
        if kind == "answer":
            question = {"question": f"Which {tag}?", "options": [{"label": tag}, {"label": "other"}]}
            payload = dict(base, tool_name="AskUserQuestion", tool_input={"questions": [question]})
            decision = {"kind": "answer", "answers": {question["question"]: tag}}
            expected = wrap({"behavior": "allow",
                             "updatedInput": {"answers": {question["question"]: tag}, "questions": [question]}})
            return tag, sid, payload, decision, expected
        command = f"echo {tag}"
        rule = {"toolName": "Bash", "ruleContent": command}
        payload = dict(base, tool_name="Bash", tool_input={"command": command},
                       permission_suggestions=[{"type": "addRules", "behavior": "allow", "rules": [rule],
                                                "destination": "localSettings"}])
        if kind == "allowAlways":
            decision = {"kind": "allowAlways", "index": 0}
            expected = wrap({"behavior": "allow", "updatedPermissions": [
                {"type": "addRules", "behavior": "allow", "rules": [rule], "destination": "localSettings"}]})
        elif kind == "allow":
            decision, expected = {"kind": "allow"}, wrap({"behavior": "allow"})
        elif kind == "deny":
            decision = {"kind": "deny"}
            expected = wrap({"behavior": "deny", "message": "Denied from the Perivo panel"})
        else:  # terminal, unanswered: the agent asks in its terminal
            decision = {"kind": "terminal"} if kind == "terminal" else None
            expected = None
        return tag, sid, payload, decision, expected

    def permission_worker(self, index):
        rng = random.Random(self.opts.seed * 7919 + index)
        while not self.stop.is_set():
            with self.lock:
                self.next_request += 1
                n = self.next_request
            kind = self.pick_kind(rng)
            self.one_request(n, kind, rng)

    def one_request(self, n, kind, rng):
        tag, sid, payload, decision, expected = self.request_for(n, kind)
        started = time.monotonic()
        proc = subprocess.Popen(["/bin/sh", self.hook, "permission", self.pid_text], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        result = {}

        def collect():
            out, _ = proc.communicate(json.dumps(payload).encode())
            result["out"] = out
            result["ended"] = time.monotonic()

        collector = threading.Thread(target=collect, daemon=True)
        collector.start()
        with self.lock:
            self.n['requests'] += 1
            self.kinds[kind] += 1
        held = self.h.take_held(tag, PERMISSION_LIMIT_S)
        answered_at = None
        if held is None:
            self.fail.add(f"request {tag} ({kind}) was never shown to the pages")
        else:
            pid, shown_sid, shown_at = held
            if shown_sid != sid:
                self.fail.add(f"request {tag} shown for session {shown_sid!r}, posted by {sid!r}")
                with self.lock:
                    self.n['misrouted'] += 1
            if rng.random() < 0.1:
                # The × of its card while the request is held leaves the request alone.
                reply = self.h.command("dismiss_session", {"id": sid})
                if reply is None or reply.get("ok", "missing") is not None:
                    self.fail.add(f"dismiss_session {sid} gave {reply!r}")
                with self.lock:
                    self.n['held_dismissals'] += 1
            if decision is not None:
                time.sleep(rng.uniform(0.0, 0.5))  # a person's reaction, roughly
                answered_at = time.monotonic()
                reply = self.h.command("answer_permission", {"id": pid, "decision": decision})
                if reply is None or reply.get("ok") is not True:
                    self.fail.add(f"answer_permission for {tag} ({kind}) gave {reply!r}")
                else:
                    with self.lock:
                        self.n['answers'] += 1
        collector.join(PERMISSION_LIMIT_S + 10)
        if collector.is_alive():
            proc.kill()
            collector.join()
            self.fail.add(f"hook script of {tag} ({kind}) outlived its own limit")
            with self.lock:
                self.n['lost'] += 1
            return
        self.h.forget_held(tag)
        took = result["ended"] - started
        # The script's curl limit runs from before the request reached the
        # program; from the moment the pages were shown is a fair lower bound
        # of it (the script's own start, ps included, is not).
        held_s = None if held is None else result["ended"] - shown_at
        out = result["out"].decode(errors="replace")
        try:
            got = json.loads(out) if out else None
        except ValueError:
            got = out
        with self.lock:
            self.times['request_s'].append(took)
            if held_s is not None:
                self.times['held_s'].append((held_s, kind))
            if answered_at is not None:
                self.times['answer_s'].append(result["ended"] - answered_at)
        if got != expected:
            with self.lock:
                if expected is not None and got is None:
                    self.n['lost'] += 1
                else:
                    self.n['misrouted'] += 1
            self.fail.add(f"request {tag} ({kind}): hook printed {out[:300]!r}, expected {expected!r}")
        if held_s is not None and held_s >= PERMISSION_LIMIT_S:
            with self.lock:
                self.n['late'] += 1
            self.fail.add(f"request {tag} ({kind}) ended {held_s:.1f} s after it was shown, over the hook "
                          f"script's {PERMISSION_LIMIT_S:.0f} s")
        if kind == "unanswered" and held_s is not None and held_s < HOLD_S - 0.5:
            self.fail.add(f"unanswered request {tag} was let go {held_s:.1f} s after it was shown, before its 30 s")

    # -- menu toggles and samples ---------------------------------------------

    def menu_toggler(self):
        rng = random.Random(self.opts.seed + 17)
        while not self.stop.wait(rng.uniform(1.0, 3.0)):
            item = rng.choice(MENU_TOGGLES)
            reply = self.h.menu(item)
            if reply is None or "error" in reply:
                self.fail.add(f"menu item {item} gave {reply!r}")
            with self.lock:
                self.n['toggles'] += 1

    def sampler(self, t0):
        while True:
            status = proc_status(self.h.proc.pid)
            if status is None:
                return
            with self.lock:
                self.samples.append((time.monotonic() - t0, status[0], status[1]))
            if self.stop.wait(self.opts.sample_s):
                return


def post_hook(payload, pid):
    """The hook script's POST, headers and all, on a fresh connection as curl
    makes it; the status, or the error's text."""
    body = json.dumps(payload).encode()
    headers = {"Content-Type": "application/json", "X-Agent": "claude", "X-Agent-Pid": pid, "X-Agent-Event": "",
               "X-Term-Program": "soak", "X-Iterm-Session": "", "X-Bundle-Id": "", "X-Cmux-Surface": "",
               "X-Cmux-Workspace": "", "X-Cmux-Socket": "", "X-Tty": ""}
    conn = http.client.HTTPConnection("127.0.0.1", HOOK_PORT, timeout=EVENT_CURL_LIMIT_S)
    try:
        conn.request("POST", "/hook", body, headers)
        reply = conn.getresponse()
        reply.read()
        return reply.status
    except OSError as e:
        return f"{type(e).__name__}: {e}"
    finally:
        conn.close()


def free_port(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def flatness(samples, duration_s):
    """The first post-warm-up window against the last one: (first, last)
    as (median RSS KiB, max RSS KiB, max threads), or None when too short.
    Warm-up is two minutes of a full run: the sessions' lists fill to their
    limits and the heap grows to its working set in that time."""
    warmup = min(120.0, duration_s * 0.25)
    window = min(60.0, (duration_s - warmup) / 3)
    end = samples[-1][0] if samples else 0
    first = [s for s in samples if warmup <= s[0] < warmup + window]
    last = [s for s in samples if s[0] >= end - window]
    if len(first) < 3 or len(last) < 3:
        return None

    def figures(part):
        return statistics.median(s[1] for s in part), max(s[1] for s in part), max(s[2] for s in part)

    return figures(first), figures(last), warmup, window


def spread(values, scale=1000.0, unit="ms"):
    """Median, 99th percentile and maximum of `values` (seconds) as text."""
    if not values:
        return "none"
    ordered = sorted(values)
    p99 = ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]
    return (f"median {statistics.median(ordered) * scale:.1f} {unit}, p99 {p99 * scale:.1f} {unit}, "
            f"max {ordered[-1] * scale:.1f} {unit}")


def parse_options():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--harness", required=True, help="path to perivo-harness")
    p.add_argument("--home", required=True, help="an empty temporary HOME")
    p.add_argument("--minutes", type=float, default=10.0, help="length of the run (default 10, at most 10)")
    p.add_argument("--sessions", type=int, default=80,
                   help="event sessions at once (default 80), besides the 20 that ask for permission")
    p.add_argument("--script-sessions", type=int, default=8,
                   help="of those, sessions whose events run through hook.sh itself (default 8)")
    p.add_argument("--script-workers", type=int, default=4, help="hook.sh runs at once for those (default 4)")
    p.add_argument("--event-workers", type=int, default=8,
                   help="direct posts at once for the other sessions, the same POST as hook.sh's (default 8)")
    p.add_argument("--event-rate", type=float, default=200, help="direct posts a second at most (default 200)")
    p.add_argument("--requests", type=int, default=10,
                   help=f"permission requests held at once (default 10, at most {MAX_HELD - 1}; 0 for none)")
    p.add_argument("--sample-s", type=float, default=3.0, help="seconds between memory samples (default 3)")
    p.add_argument("--seed", type=int, default=1)
    opts = p.parse_args()
    if not 0 < opts.minutes <= 10:
        p.error("--minutes must be above 0 and at most 10")
    if not 0 <= opts.requests < MAX_HELD:
        p.error(f"--requests must be 0 to {MAX_HELD - 1}: the program lets more go to the terminal")
    if not (1 <= opts.script_workers <= opts.script_sessions and
            1 <= opts.event_workers <= opts.sessions - opts.script_sessions and opts.event_rate > 0):
        p.error("every kind of worker needs at least one session of its own, and --event-rate must be above 0")
    return opts


def start_harness(opts):
    """The harness started in the temporary HOME with approval from the panel
    on; None when it could not get that far."""
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy") and not k.startswith("PV_")}
    env.update(HOME=opts.home, LANGUAGE="en", TERM_PROGRAM="soak")
    h = Harness(opts.harness, env)
    if not h.wait(lambda: h.setup_done, 60):
        print("perivo-harness did not finish its start-up", file=sys.stderr)
    elif (reply := h.command("set_approve", {"on": True})) is None or "ok" not in reply:
        print(f"could not turn on approval from the panel: {reply!r}", file=sys.stderr)
    else:
        return Soak(opts, h, os.path.join(opts.home, ".perivo", "desk", "hook.sh"), env)
    h.proc.kill()
    h.proc.wait()
    return None


def run(soak, duration):
    """Everything at once for `duration` seconds, then the requests in flight
    to their end and the last sessions checked. The harness's RSS and
    threads at the end."""
    opts, h = soak.opts, soak.h
    t0 = time.monotonic()
    print(f"soak: {opts.minutes:g} min; {opts.sessions} event sessions, {opts.script_sessions} of them through "
          f"hook.sh by {opts.script_workers} at once, the others posted directly by {opts.event_workers} at once "
          f"(at most {opts.event_rate:g}/s); {opts.requests} held requests at once; harness pid {h.proc.pid}",
          flush=True)
    # Each slot's events are posted one at a time, in order; the workers of
    # a kind take its slots turn about.
    script_slots, direct_slots = Slots(), Slots()
    for i in range(opts.sessions):
        (script_slots if i < opts.script_sessions else direct_slots).append(soak.slot_steps(i))
    threads = [threading.Thread(target=soak.sampler, args=(t0,))]
    threads += [threading.Thread(target=soak.event_worker, args=(script_slots, True))
                for _ in range(opts.script_workers)]
    threads += [threading.Thread(target=soak.event_worker, args=(direct_slots, False))
                for _ in range(opts.event_workers)]
    threads += [threading.Thread(target=soak.permission_worker, args=(i,)) for i in range(opts.requests)]
    threads += [threading.Thread(target=soak.dismisser), threading.Thread(target=soak.menu_toggler)]
    for t in threads:
        t.daemon = True
        t.start()
    next_report = 60
    while time.monotonic() - t0 < duration and h.proc.poll() is None:
        time.sleep(1)
        if time.monotonic() - t0 >= next_report:
            last = soak.samples[-1] if soak.samples else (0, 0, 0)
            print(f"  {next_report / 60:4.1f} min: {soak.n['events']} events, {soak.n['requests']} requests, "
                  f"{soak.n['answers']} answers, RSS {last[1] / 1024:.1f} MB, {last[2]} threads, "
                  f"{soak.fail.count()} failures", flush=True)
            next_report += 60
    soak.stop.set()
    if h.proc.poll() is not None:
        soak.fail.add(f"perivo-harness ended during the run with status {h.proc.returncode}")
        return None
    # Requests in flight end by the hook script's own limit.
    for t in threads:
        t.join(PERMISSION_LIMIT_S + 30)
    time.sleep(2)  # the listener applies an event after its reply
    soak.retire_round(final=True)
    with soak.lock:
        soak.retired.extend((sid, 0.0) for sid in list(soak.expected))
    soak.retire_round(final=True)
    at_end = proc_status(h.proc.pid)
    h.menu("quit")
    try:
        if (status := h.proc.wait(30)) != 0:
            soak.fail.add(f"perivo-harness quit with status {status}")
    except subprocess.TimeoutExpired:
        soak.fail.add("perivo-harness did not quit within 30 s")
        h.proc.kill()
        h.proc.wait()
    return at_end


def report(soak, duration, at_end):
    """Prints the figures and adds the failed flatness checks."""
    h, n, times = soak.h, soak.n, soak.times
    total_s = soak.samples[-1][0] if soak.samples else 0
    answered = [t for t, kind in times["held_s"] if kind != "unanswered"]
    unanswered = [t for t, kind in times["held_s"] if kind == "unanswered"]
    print(f"""
date            {time.strftime('%Y-%m-%d %H:%M')}
duration        {total_s / 60:.1f} min
hook events     {n['events']} ({n['events'] / max(total_s, 1):.0f}/s); {n['late_events']} direct posts over curl's 2 s
  direct POST   {spread(times['post_s'])}
  hook.sh run   {n['script_events']} runs, {spread(times['script_s'])} (its start and ps included)
sessions        {n['retire_checked']} checked against what was posted ({n['dismissed']} dismissed), {n['ended_sessions']} ended
requests        {n['requests']}: {", ".join(f"{k} {soak.kinds[k]}" for k, _ in DECISION_MIX)}
answers         {n['answers']} through answer_permission; {n['held_dismissals']} sessions dismissed while held; \
most held at once {h.max_held_seen}
misrouted       {n['misrouted']}
lost            {n['lost']}
over the limit  {n['late']} (hook script limit {PERMISSION_LIMIT_S:.0f} s)
answer to hook output   {spread(times['answer_s'])}
shown to hook output    answered: {spread(answered, 1.0, "s")}
                        unanswered: {spread(unanswered, 1.0, "s")} (held 30 s)
hook.sh permission run  {spread(times['request_s'], 1.0, "s")}
menu toggles    {n['toggles']}; permission-unapplied events {h.unapplied}
harness output  {h.output_bytes / 2**20:.0f} MB, {h.session_broadcasts} session broadcasts""")
    flat = flatness(soak.samples, min(duration, total_s))
    if flat is None:
        soak.fail.add("too few memory samples to compare")
    else:
        (rss_a, rss_max_a, thr_a), (rss_b, rss_max_b, thr_b), warmup, window = flat
        print(f"RSS (median)    {rss_a / 1024:.1f} MB in the first {window:.0f} s after {warmup:.0f} s warm-up, "
              f"{rss_b / 1024:.1f} MB in the last {window:.0f} s (max {rss_max_a / 1024:.1f} / {rss_max_b / 1024:.1f} MB)")
        print(f"threads (max)   {thr_a} / {thr_b}")
        # Flat: a slow leak over the run shows as the last window above the
        # first by more than allocator noise; the per-request threads come and
        # go, so the busiest moment of each window is compared.
        if rss_b > rss_a * 1.10 + 4096:
            soak.fail.add(f"memory grew from {rss_a / 1024:.1f} MB to {rss_b / 1024:.1f} MB")
        if thr_b > thr_a + 2:
            soak.fail.add(f"threads grew from {thr_a} to {thr_b}")
    if at_end is not None:
        print(f"at the end      RSS {at_end[0] / 1024:.1f} MB, {at_end[1]} threads")
    if n["events"] == 0 or (soak.opts.requests > 0 and n["requests"] == 0):
        soak.fail.add("nothing was posted")


def main():
    opts = parse_options()
    if not free_port(HOOK_PORT):
        print(f"the hook port {HOOK_PORT} is in use: run inside a private network namespace, e.g.\n"
              "  unshare -rn sh -c 'ip link set lo up; bench/soak.sh build/perivo-harness'", file=sys.stderr)
        return 2
    soak = start_harness(opts)
    if soak is None:
        return 2
    duration = opts.minutes * 60
    at_end = run(soak, duration)
    report(soak, duration, at_end)
    failures = soak.fail.count()
    print(f"\nsoak {'FAILED with ' + str(failures) + ' failures' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
