#include "engine/HSessVar.h"

namespace qv {

// Placeholders until the session store lands: no request starts a session yet.
void ReleaseRequestSession(RequestContext& ctx) { ctx.session = nullptr; }
void RemoveAllSessions(const TRemoveSessionObjectEvent&) {}

}  // namespace qv
