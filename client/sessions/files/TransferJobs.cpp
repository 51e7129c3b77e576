#include "client/sessions/files/TransferJobs.h"

#include "client/core/async/Awaiters.h"

#include <cmath>

namespace corvane::files {

namespace {
// Leaves the final text up for a moment, then removes the record unless a newer job
// took it over.
Task<void> lingerThenRemove(QPointer<TransferProgress> record, int generation, int milliseconds)
{
    co_await delay(milliseconds, record.data());
    if (record)
        record->removeIfStill(generation);
}

// The turn is held until the work itself ends, not only until its waiter stops waiting:
// after a reset the next job starts only once the stopped one has let go of the host.
template<typename T> Task<T> holdingTurn([[maybe_unused]] AsyncMutex::Guard turn, Task<T> work)
{
    co_return co_await work;
}
} // namespace

TransferJobs::TransferJobs(FileExplorerStore *store, Alert alert, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_progress(new TransferProgress(this))
    , m_uploader(store, std::move(alert))
{
}

TransferJobs::~TransferJobs()
{
    // Before the members go: a job resumed from here on finds its scope closed.
    m_scope->close();
}

quint64 TransferJobs::enqueue(
    TransferJob::Kind kind, const QString &connectionId, const QString &target, int files)
{
    TransferJob job;
    job.id = m_nextId++;
    job.kind = kind;
    job.connectionId = connectionId;
    job.target = target;
    job.files = files;
    const bool wasBusy = busy();
    m_jobs.append(job);
    emit jobsChanged();
    if (!wasBusy)
        emit busyChanged(true);
    return job.id;
}

void TransferJobs::markRunning(quint64 id)
{
    for (TransferJob &job : m_jobs)
        if (job.id == id)
            job.state = TransferJob::State::Running;
    emit jobsChanged();
}

void TransferJobs::finish(quint64 id)
{
    const auto before = m_jobs.size();
    m_jobs.removeIf([id](const TransferJob &job) { return job.id == id; });
    if (m_jobs.size() == before)
        return;
    emit jobsChanged();
    if (m_jobs.isEmpty())
        emit busyChanged(false);
}

void TransferJobs::cancelAll()
{
    m_scope->cancelAll();
}

void TransferJobs::reset()
{
    // The old scope's tasks end with OwnerDestroyed and their tokens abort; jobs queued
    // from now on belong to a fresh one.
    m_scope->close();
    m_scope = std::make_unique<TaskScope>();
    const bool wasBusy = busy();
    m_jobs.clear();
    m_progress->remove();
    emit jobsChanged();
    if (wasBusy)
        emit busyChanged(false);
}

Task<UploadOutcome> TransferJobs::upload(UploadBatch batch)
{
    const ScopeRef scope = m_scope->ref();
    const api::CancelToken cancel = scope.newToken();
    const quint64 id = enqueue(
        TransferJob::Kind::Upload, batch.connectionId, batch.targetDirectory, int(batch.files.size()));
    AsyncMutex::Guard turn = co_await scope.wait(m_turn.lock());
    UploadOutcome outcome;
    if (cancel->isAborted()) {
        outcome.end = UploadOutcome::End::Cancelled;
        finish(id);
        co_return outcome;
    }
    markRunning(id);
    m_downloading = false;
    m_progress->start(int(batch.files.size()), batch.preparingText);
    auto work = m_uploader.run(std::move(batch), m_progress, cancel);
    auto running = holdingTurn(std::move(turn), std::move(work));
    outcome = co_await scope.wait(std::move(running));
    finish(id);
    co_return outcome;
}

Task<DownloadResult> TransferJobs::download(DownloadJob job)
{
    const ScopeRef scope = m_scope->ref();
    const api::CancelToken cancel = scope.newToken();
    const quint64 id = enqueue(TransferJob::Kind::Download, job.connectionId, job.destination, 1);
    AsyncMutex::Guard turn = co_await scope.wait(m_turn.lock());
    if (cancel->isAborted()) {
        finish(id);
        DownloadResult cancelled;
        cancelled.outcome = DownloadResult::Outcome::Cancelled;
        co_return cancelled;
    }
    markRunning(id);
    m_downloading = true;
    const int generation = m_progress->start(1, job.statusText);
    QPointer<TransferProgress> progress(m_progress);
    const QString status = job.statusText;
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    std::function<void(qint64, qint64)> onChunk = [progress, status](qint64 bytes, qint64 expected) {
        if (expected <= 0 || !progress)
            return;
        progress->setTotal(100);
        progress->update(int(std::lround(double(bytes) / double(expected) * 100.0)), status);
    };
    auto work = downloadToFile(m_store->service(), job.connectionId, job.remotePath, job.destination,
        job.knownSize, cancel.get(), onChunk);
    auto running = holdingTurn(std::move(turn), std::move(work));
    DownloadResult result = co_await scope.wait(std::move(running));
    finish(id);
    switch (result.outcome) {
    case DownloadResult::Outcome::Done:
        m_progress->update(m_progress->total(), job.completedText);
        break;
    case DownloadResult::Outcome::Cancelled:
        m_progress->setCurrentFile(job.cancelledText);
        break;
    case DownloadResult::Outcome::Unauthorized:
    case DownloadResult::Outcome::Failed:
        m_progress->remove();
        co_return result;
    }
    lingerThenRemove(m_progress, generation, m_uploader.lingerMs()).detach();
    co_return result;
}

} // namespace corvane::files
