// The session store: the table of agent sessions the hooks report.
#pragma once

#include "engine/session_table.hpp"
