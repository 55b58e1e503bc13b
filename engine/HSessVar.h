// Engine session variables: the process-wide session registry and its files.
#pragma once

#include "engine/HttpEng.h"

namespace qv {

// Releases the session object attached to the request: a file-based session
// not yet saved is saved; the request no longer refers to it.
void ReleaseRequestSession(RequestContext& ctx);

// Removes every session held in memory (engine destruction), calling the
// handler for each object the sessions hold.
void RemoveAllSessions(const TRemoveSessionObjectEvent& onRemoveSessionObject);

}  // namespace qv
