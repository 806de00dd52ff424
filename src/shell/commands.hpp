// The page commands: the one handler for every command a page sends, with
// the reading of their arguments.
#pragma once

#include "shell/app_state.hpp"

namespace perivo {

// Handles one page command on the main thread. Returns false, without
// answering, for a name it does not know; otherwise answers the call exactly
// once (a missing or mistyped argument is rejected before anything happens).
bool dispatch_command(App app, CommandCall& call);

}  // namespace perivo
