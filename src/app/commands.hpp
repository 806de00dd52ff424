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

// One argument of a page command: its key and its JSON type, in the words
// of the page's contract ("boolean", "number", "string", "string | null",
// "Decision").
struct PageCommandArgument {
    std::string_view key;
    std::string_view type;
};

struct PageCommandShape {
    std::string_view name;
    std::vector<PageCommandArgument> arguments;
};

// Every command dispatch_command knows with the arguments it reads, in table
// order; the page's contract test compares them with the page's `Commands`.
std::vector<PageCommandShape> page_command_shapes();

}  // namespace perivo
