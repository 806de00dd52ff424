// The page commands: the one handler for every command a page sends, with
// the reading of their arguments.
#pragma once

#include "app/app_state.hpp"

#include <string_view>
#include <vector>

namespace perivo {

// Handles one page command on the main thread. Returns false, without
// answering, for a name it does not know; otherwise answers the call exactly
// once (a missing or mistyped argument is rejected before anything happens).
bool dispatch_command(App app, CommandCall& call);

// The names of every command dispatch_command knows, in table order; the
// page's contract test compares them with the page's `Commands`.
std::vector<std::string_view> page_command_names();

}  // namespace perivo
