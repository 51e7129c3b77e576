#pragma once

// Cancellation as the running work holds it. A task that waits keeps its own reference
// to the token, never a pointer to an object its starter owns: the starter (a pane, the
// transfer workspace) may be deleted while the task waits, by a sign-out for instance,
// and the task still reads the token when it resumes.

#include "client/core/api/AbortController.h"

#include <QTimer>

#include <memory>

namespace corvane::api {

using CancelToken = std::shared_ptr<AbortController>;

inline CancelToken makeCancelToken()
{
    return std::make_shared<AbortController>();
}

// For an owner's destructor: its pending work ends as cancelled. Aborting on the spot
// would resume the waiting tasks inside the destructor, where guards on the half-
// destroyed owner still read as alive; on the next turn of the event loop they read
// as gone.
inline void abortWhenIdle(const CancelToken &token)
{
    if (token && !token->isAborted())
        QTimer::singleShot(0, [token] { token->abort(); });
}

} // namespace corvane::api
