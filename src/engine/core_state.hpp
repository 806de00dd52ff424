// The session store: the table of agent sessions the hooks report.
#pragma once

namespace perivo {

// The session table and its bookkeeping; filled in by the session engine.
struct CoreState {};

}  // namespace perivo
