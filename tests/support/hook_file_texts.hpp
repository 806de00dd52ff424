// Whole expected texts of agents' hook files after our changes: sorted keys,
// two-space indentation, a final newline. Written out in full so that any
// change of layout, key or value shows up.
#pragma once

#include <string>

namespace perivo::testing {

// The expected file written from nothing: ten event keys under "hooks", in byte order (so
// PostToolUse comes before PreToolUse). Each key holds one group with one command entry.
// PermissionRequest runs hook.sh with "permission" and timeout 40; the other nine run "event
// claude" with timeout 5. Only PermissionRequest, PostToolUse and PreToolUse carry "matcher": "*".
// In each command the shell expands $HOME inside quotes and passes $PPID. Standard error is
// discarded, and `|| true` gives status 0 whatever the script does. Every command ends in the same
// shell comment, # perivo-desk.
inline const std::string kClaudeFresh = R"J({
  "hooks": {
    "Notification": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "PermissionRequest": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" permission \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 40,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "PostToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "SessionEnd": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SubagentStart": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SubagentStop": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ]
  }
}
)J";

// Identical to kClaudeFresh except Stop. That key already held a group of the user's, running
// notify-send done with no timeout, and it keeps its place first. Our group is appended after it
// rather than merged into it, so Stop holds two groups, and the user's entry is unchanged down to
// its missing timeout.
inline const std::string kClaudeWithUserStop = R"J({
  "hooks": {
    "Notification": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "PermissionRequest": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" permission \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 40,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "PostToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "SessionEnd": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "notify-send done",
            "type": "command"
          }
        ]
      },
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SubagentStart": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SubagentStop": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ]
  }
}
)J";

// Stop here is an object, {"mine": true}, not an array of groups. It comes out exactly as it was,
// with no group of ours added under it, while the other nine event keys get the same single groups
// as in kClaudeFresh.
inline const std::string kClaudeStopObject = R"J({
  "hooks": {
    "Notification": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "PermissionRequest": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" permission \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 40,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "PostToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "SessionEnd": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": {
      "mine": true
    },
    "SubagentStart": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SubagentStop": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ]
  }
}
)J";

// The file had keys of its own beside "hooks": "model" and "zeta". They are kept with their
// values, and the output sorts them after "hooks". Keys inside "zeta" are sorted too ("a" before
// "b"), and its empty array prints as [] on one line. The "hooks" part is the same as in
// kClaudeFresh.
inline const std::string kClaudeWithKeys = R"J({
  "hooks": {
    "Notification": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "PermissionRequest": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" permission \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 40,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "PostToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "SessionEnd": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SubagentStart": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SubagentStop": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event claude \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ]
  },
  "model": "opus",
  "zeta": {
    "a": [],
    "b": 1
  }
}
)J";

// The expected file for codex made from nothing: only five event keys, each with one group whose
// command passes "event codex" and has timeout 5. Unlike the claude file, no group has a matcher
// and there is no permission entry.
inline const std::string kCodexFresh = R"J({
  "hooks": {
    "PostToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ]
  }
}
)J";

// Same as kCodexFresh except SessionStart. The user's group running echo hi, with no timeout,
// stays first, and our group follows it as a second group rather than joining the first one's
// "hooks" list.
inline const std::string kCodexWithUserGroup = R"J({
  "hooks": {
    "PostToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "echo hi",
            "type": "command"
          }
        ]
      },
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "\"$HOME/.perivo/desk/hook.sh\" event codex \"$PPID\" 2>/dev/null || true # perivo-desk",
            "timeout": 5,
            "type": "command"
          }
        ]
      }
    ]
  }
}
)J";

inline const std::string kAgyFresh = R"J({
  "perivo-desk": {
    "PostInvocation": [
      {
        "command": "printf '{}'; \"$HOME/.perivo/desk/hook.sh\" event agy \"$PPID\" PostInvocation 2>/dev/null || true # perivo-desk",
        "type": "command"
      }
    ],
    "PostToolUse": [
      {
        "hooks": [
          {
            "command": "printf '{}'; \"$HOME/.perivo/desk/hook.sh\" event agy \"$PPID\" PostToolUse 2>/dev/null || true # perivo-desk",
            "type": "command"
          }
        ],
        "matcher": ""
      }
    ],
    "PreInvocation": [
      {
        "command": "printf '{}'; \"$HOME/.perivo/desk/hook.sh\" event agy \"$PPID\" PreInvocation 2>/dev/null || true # perivo-desk",
        "type": "command"
      }
    ]
  }
}
)J";

// The user's own "hooks" key, holding a PreInvocation command "mine", is left exactly as it was,
// and nothing of ours is added to it. Our entries stay only under "perivo-desk", identical to
// kAgyFresh's, and "hooks" sorts before "perivo-desk" in the output.
inline const std::string kAgyWithUserKey = R"J({
  "hooks": {
    "PreInvocation": [
      {
        "command": "mine",
        "type": "command"
      }
    ]
  },
  "perivo-desk": {
    "PostInvocation": [
      {
        "command": "printf '{}'; \"$HOME/.perivo/desk/hook.sh\" event agy \"$PPID\" PostInvocation 2>/dev/null || true # perivo-desk",
        "type": "command"
      }
    ],
    "PostToolUse": [
      {
        "hooks": [
          {
            "command": "printf '{}'; \"$HOME/.perivo/desk/hook.sh\" event agy \"$PPID\" PostToolUse 2>/dev/null || true # perivo-desk",
            "type": "command"
          }
        ],
        "matcher": ""
      }
    ],
    "PreInvocation": [
      {
        "command": "printf '{}'; \"$HOME/.perivo/desk/hook.sh\" event agy \"$PPID\" PreInvocation 2>/dev/null || true # perivo-desk",
        "type": "command"
      }
    ]
  }
}
)J";

}  // namespace perivo::testing
