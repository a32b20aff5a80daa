// The words of a refusal that quotes the system's reason, for the writer's
// own files.
#pragma once

namespace repack {

// "WHAT: REASON", REASON the system's words for `error`, in static storage
// that the next refusal with numbers or a reason overwrites.
const char* withSystemReason(const char* what, int error);

}  // namespace repack
