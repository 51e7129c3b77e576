/*
 * Handles the two ways a task can fail with no coroutine to tell: an unobserved exception is
 * logged, and a second awaiter ends the program.
 */
#include "Task.h"

#include <QDebug>

namespace corvane::detail {

void reportEscapedException(std::exception_ptr error) noexcept
{
    try {
        // Rethrowing recovers the type; OwnerDestroyed derives from std::exception, so its handler
        // must stay first.
        std::rethrow_exception(error);
    } catch (const OwnerDestroyed &) {
        // The expected end of a task whose owner went away.
    } catch (const std::exception &e) {
        qWarning().noquote() << "[async] exception escaped a detached task:" << e.what();
    } catch (...) {
        qWarning().noquote() << "[async] unknown exception escaped a detached task";
    }
}

void failSecondAwaiter() noexcept
{
    qFatal("[async] a task is awaited by a second coroutine while the first still waits; "
           "the first would never resume");
}

} // namespace corvane::detail
