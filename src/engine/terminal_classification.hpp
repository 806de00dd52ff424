// Names the environment a session runs in (a cmux surface, an editor, the
// desktop app or a terminal program) from the terminal context its hook sent.
#pragma once

#include <string>

#include "engine/session_table.hpp"
#include "engine/terminal_headers.hpp"

namespace perivo {

// Reads only cmuxSurface, cmuxWorkspace, bundleId and program. The label is
// built in the UI language of the moment, so callers re-run it when the
// language changes.
SessionEnv classify_terminal(const TerminalContext& context);

inline SessionEnv make_session_env(std::string kind, std::string label) {
    return SessionEnv{std::move(kind), std::move(label)};
}

}  // namespace perivo
