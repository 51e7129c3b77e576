#include "client/sessions/files/BatchUploader.h"

#include "client/core/async/Awaiters.h"

#include <QFileInfo>
#include <QPointer>

#include <map>
#include <memory>

namespace corvane::files {

BatchUploader::BatchUploader(FileExplorerStore *store, std::function<void(const QString &)> alert)
    : m_store(store)
    , m_alert(std::move(alert))
{
}

QStringList BatchUploader::directoriesFor(const UploadBatch &batch)
{
    QStringList out;
    auto add = [&](const QString &relative) {
        QString path = joinRemotePath(batch.targetDirectory, relative);
        if (!out.contains(path))
            out.append(path);
    };
    for (const auto &item : batch.files) {
        const QStringList segments = item.relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString prefix;
        for (int i = 0; i + 1 < segments.size(); ++i) {
            prefix += (i ? QStringLiteral("/") : QString()) + segments[i];
            add(prefix);
        }
    }
    for (const auto &directory : batch.extraDirectories)
        add(directory);
    return out;
}

namespace {

struct Shared
{
    int next = 0;
    int finished = 0;
    bool cancelled = false;
    UploadOutcome outcome;
};

// The record is guarded: the view that shows it may go while a file is on its way.
// The store is guarded too: its service sends every file, and the workspace that owns
// both may be deleted while a file is on its way.
Task<void> worker(QPointer<FileExplorerStore> store, const UploadBatch *batch, std::shared_ptr<Shared> shared,
    QPointer<TransferProgress> record, api::CancelToken cancel)
{
    while (!shared->cancelled && !(cancel && cancel->isAborted()) && shared->next < batch->files.size()) {
        if (!store)
            throw OwnerDestroyed();
        FileService *service = store->service();
        int index = shared->next++;
        const UploadItem &item = batch->files[index];
        // `current` counts files started; the percentage follows the files finished.
        if (record) {
            if (index == 0)
                record->setFinished(0);
            record->update(index + 1, QFileInfo(item.localPath).fileName());
        }
        QString remote = joinRemotePath(batch->targetDirectory, item.relativePath);
        // Named first: GCC 12 destroys a temporary passed to a coroutine twice.
        const UploadBytes onBytes = [record, index](qint64 sent, qint64 total) {
            if (record)
                record->setFileBytes(index, sent, total);
        };
        api::ApiEnvelope reply = co_await service->uploadFile(
            batch->connectionId, remote, item.localPath, cancel.get(), onBytes);
        if (record)
            record->fileDone(index);
        if (reply.code == QLatin1String(api::code::kCancelled)) {
            shared->cancelled = true;
            co_return;
        }
        if (!reply.ok()) {
            qWarning() << "[files] upload refused:" << remote << reply.info;
            shared->outcome.failures.append(remote + QStringLiteral(": ") + reply.info);
        } else {
            ++shared->outcome.sent;
        }
        ++shared->finished;
        if (record)
            record->setFinished(shared->finished);
    }
}

// Leaves the final text up for a moment, then removes the record unless a newer
// transfer took it over.
Task<void> lingerThenRemove(QPointer<TransferProgress> record, int generation, int milliseconds)
{
    if (!record)
        co_return;
    co_await delay(milliseconds, record.data());
    if (record)
        record->removeIfStill(generation);
}

} // namespace

Task<UploadOutcome> BatchUploader::run(UploadBatch batch, TransferProgress *progress, api::CancelToken cancel)
{
    // Copied before the first wait: the uploader is a member of its owner.
    QPointer<FileExplorerStore> store(m_store);
    const std::function<void(const QString &)> alert = m_alert;
    const int lingerMs = m_lingerMs;
    QPointer<TransferProgress> record(progress);
    int generation = record ? record->generation() : 0;
    try {
        FileService *service = store->service();
        const QStringList directories = directoriesFor(batch);
        if (batch.directoryMode == UploadBatch::DirectoryMode::Sequential) {
            for (const auto &directory : directories) {
                if (!store)
                    throw OwnerDestroyed();
                co_await store->service()->createDirectory(batch.connectionId, directory, false);
            }
        } else {
            // Siblings at once, one depth after the other: a folder made in the same breath as
            // its parent finds no parent on the host, and the files inside it fail.
            std::map<qsizetype, QStringList> byDepth;
            for (const auto &directory : directories)
                byDepth[directory.count(QLatin1Char('/'))].append(directory);
            for (const auto &[depth, level] : byDepth) {
                std::vector<Task<api::ApiEnvelope>> creating;
                for (const auto &directory : level)
                    creating.push_back(service->createDirectory(batch.connectionId, directory, false));
                for (auto &task : creating)
                    co_await task; // failures ignored: the folder may exist already
                if (!store)
                    throw OwnerDestroyed();
            }
        }
        auto shared = std::make_shared<Shared>();
        std::vector<Task<void>> workers;
        int count = std::min<int>(kWorkers, int(batch.files.size()));
        for (int i = 0; i < count; ++i)
            workers.push_back(worker(store, &batch, shared, record, cancel));
        for (auto &task : workers)
            co_await task;
        UploadOutcome outcome = shared->outcome;
        if (shared->cancelled || (cancel && cancel->isAborted())) {
            outcome.end = UploadOutcome::End::Cancelled;
            if (record)
                record->setCurrentFile(batch.cancelledText);
            lingerThenRemove(record, generation, lingerMs).detach();
            co_return outcome;
        }
        if (record) {
            record->setFinished(record->total());
            record->update(record->total(), batch.completedText);
        }
        lingerThenRemove(record, generation, lingerMs).detach();
        if (!store)
            throw OwnerDestroyed();
        co_await store->refreshDirectory(batch.connectionId, batch.targetDirectory);
        co_return outcome;
    } catch (const OwnerDestroyed &) {
        throw;
    } catch (const std::exception &error) {
        qWarning() << "[files] upload batch failed:" << error.what();
        if (alert)
            alert(batch.failedText);
        UploadOutcome outcome;
        outcome.end = UploadOutcome::End::Failed;
        co_return outcome;
    }
}

} // namespace corvane::files
