// The store of permission requests held for an answer from the panel.
#pragma once

namespace perivo {

// Held requests and their answer channels; filled in by the permission flow.
struct PermissionStore {};

}  // namespace perivo
