/*
 * Streams a project's files into one tar archive on disk. packProject first checks the paths, then
 * writes for each file a ustar header, the content and zero padding through ArchiveStream, which
 * deflates them or passes them on as they are. A failed write leaves the stream failed for later
 * calls too. The output is a QSaveFile, so the archive appears under its final name only when
 * commit succeeds, after the end blocks and finish.
 */
#include "ProjectArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zlib.h>

#include <cstring>

namespace corvane::agent::deploy {

namespace {

// Tar works in blocks of this size: headers, padded file data and the end marker each fill whole
// ones.
constexpr int kBlock = 512;
constexpr qint64 kChunk = 256 * 1024;

// With length 8, 0644 becomes "0000644" and a zero byte. A value with more than length - 1 digits
// loses its last ones, so callers must keep it in range.
void putOctal(QByteArray &header, int offset, int length, qint64 value)
{
    // Padded on the left with "0" to length - 1 digits, then a zero byte.
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(length - 1, '0');
    std::memcpy(header.data() + offset, digits.constData(), size_t(length - 1));
    header[offset + length - 1] = '\0';
}

// The archive's byte stream, gzip-framed or plain, into the output file.
class ArchiveStream
{
public:
    ArchiveStream(QFileDevice *out, bool compress)
        : m_out(out)
        , m_compress(compress)
    {
        if (m_compress) {
            // Zeroed allocator fields make zlib use its own allocation functions; deflateInit2
            // reads them.
            std::memset(&m_z, 0, sizeof m_z);
            // 15 + 16: a gzip header and trailer around the deflate stream.
            m_ok = deflateInit2(&m_z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
                == Z_OK;
            m_zOpen = m_ok;
        }
    }
    ~ArchiveStream()
    {
        // Tested apart from m_ok, because a failed write clears m_ok while the deflate state still
        // has to be freed.
        if (m_zOpen)
            deflateEnd(&m_z);
    }

    bool ok() const { return m_ok; }

    bool write(const char *data, qint64 size) { return pump(data, size, Z_NO_FLUSH); }
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    bool zeros(qint64 size)
    {
        static const char block[kBlock] = {};
        while (size > 0) {
            const qint64 n = std::min<qint64>(size, kBlock);
            if (!write(block, n))
                return false;
            size -= n;
        }
        return true;
    }
    // Z_FINISH pushes out what deflate still holds and then the gzip trailer, so nothing may be
    // written afterwards. A plain archive has nothing held back.
    bool finish() { return m_compress ? pump(nullptr, 0, Z_FINISH) : m_ok; }

private:
    bool pump(const char *data, qint64 size, int flush)
    {
        if (!m_ok)
            return false;
        if (!m_compress) {
            m_ok = m_out->write(data, size) == size;
            return m_ok;
        }
        m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        // The narrowing to uInt holds because callers pass at most kChunk bytes at a time.
        m_z.avail_in = uInt(size);
        char buffer[64 * 1024];
        int status = Z_OK;
        // A full output buffer means deflate may have more to give, so it is called again; space
        // left over means the input is used up. Z_BUF_ERROR, possible when the previous round
        // filled the buffer exactly, just ends the loop. Finishing goes on until Z_STREAM_END.
        do {
            m_z.next_out = reinterpret_cast<Bytef *>(buffer);
            m_z.avail_out = sizeof buffer;
            status = deflate(&m_z, flush);
            if (status == Z_STREAM_ERROR) {
                m_ok = false;
                return false;
            }
            const qint64 produced = qint64(sizeof buffer) - m_z.avail_out;
            if (produced > 0 && m_out->write(buffer, produced) != produced) {
                m_ok = false;
                return false;
            }
        } while (m_z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        return true;
    }

    QFileDevice *m_out;
    bool m_compress;
    bool m_ok = true;
    bool m_zOpen = false;
    z_stream m_z;
};

} // namespace

// The limits count UTF-8 bytes, not characters. The "/" at the split is stored in neither field,
// as readers put it back. Three segments of 60 bytes make 182: after the first "/" the name would
// be 121 bytes, too long, so the second is taken, with a prefix of 121 and a name of 60.
std::optional<ArchivePath> splitArchivePath(const QString &relativePath)
{
    const QString path = project::normalizePath(relativePath);
    const QByteArray bytes = path.toUtf8();
    if (bytes.size() <= 100)
        return ArchivePath { bytes, {} };
    // Splits at each "/" from the left: the first whose two halves fit is taken.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (qsizetype k = 1; k < segments.size(); ++k) {
        const QByteArray prefix = segments.mid(0, k).join(QLatin1Char('/')).toUtf8();
        const QByteArray name = segments.mid(k).join(QLatin1Char('/')).toUtf8();
        // The prefix only grows with k, so no later split can fit either.
        if (prefix.size() > 155)
            break;
        if (name.size() <= 100 && !name.isEmpty())
            return ArchivePath { name, prefix };
    }
    return std::nullopt;
}

QByteArray ustarHeader(const ArchivePath &path, qint64 size, qint64 mtime)
{
    QByteArray h(kBlock, '\0');
    // A name of exactly 100 bytes fills the field without a closing zero byte, which ustar allows.
    std::memcpy(h.data(), path.name.constData(), size_t(std::min<qsizetype>(path.name.size(), 100)));
    putOctal(h, 100, 8, 0644);
    putOctal(h, 108, 8, 0);
    putOctal(h, 116, 8, 0);
    putOctal(h, 124, 12, size);
    putOctal(h, 136, 12, mtime);
    h[156] = '0';
    std::memcpy(h.data() + 257, "ustar", 6); // with its zero byte
    std::memcpy(h.data() + 263, "00", 2);
    std::memcpy(
        h.data() + 345, path.prefix.constData(), size_t(std::min<qsizetype>(path.prefix.size(), 155)));
    // The checksum is summed with its own field read as eight spaces.
    std::memset(h.data() + 148, ' ', 8);
    qint64 sum = 0;
    for (char c : std::as_const(h))
        sum += static_cast<unsigned char>(c);
    // Written last, since a change to any other byte would make the sum wrong. The largest
    // possible sum, 512 * 255 = 130560, is 377000 in octal and fits the seven digits.
    putOctal(h, 148, 8, sum);
    return h;
}

PackResult packProject(const ProjectContext &project, const QString &outputDir, const PackOptions &options)
{
    PackResult result;
    auto fail = [&](PackFailure::Kind kind, const QString &path, const QString &detail) {
        result.failure = { kind, path, detail };
        return result;
    };
    // Every path is checked before a byte is written, so a bad name fails at once.
    for (const ProjectFile &f : project.files) {
        if (!splitArchivePath(f.relativePath))
            return fail(PackFailure::Kind::PathTooLong, project::normalizePath(f.relativePath), {});
    }

    const QString name = project.id + (options.compress ? QStringLiteral(".tar.gz") : QStringLiteral(".tar"));
    // Declared before the stream that points to it, so it outlives it. On an early return its
    // destructor discards what was written.
    QSaveFile out(outputDir + QLatin1Char('/') + name);
    if (!out.open(QIODevice::WriteOnly))
        return fail(PackFailure::Kind::WriteFailed, {}, out.errorString());
    ArchiveStream stream(&out, options.compress);
    if (!stream.ok())
        return fail(PackFailure::Kind::WriteFailed, {}, QStringLiteral("zlib"));

    QByteArray buffer;
    const int total = int(project.files.size());
    for (int i = 0; i < total; ++i) {
        // Looked at once per file, so a file already being packed is written to its end first.
        if (options.cancel && options.cancel->load())
            return fail(PackFailure::Kind::Cancelled, {}, {});
        const ProjectFile &f = project.files[i];
        const QString path = project::normalizePath(f.relativePath);
        if (options.progress)
            options.progress(i + 1, total, path);
        QFile in(f.file);
        if (!in.open(QIODevice::ReadOnly))
            return fail(PackFailure::Kind::ReadFailed, path, in.errorString());
        // The size is taken from the open file, not the scan: it may have changed since.
        const qint64 size = in.size();
        // A size of 8 GiB has 12 octal digits; putOctal would keep the first 11 and the header
        // would say 1 GiB.
        if (size > kMaxEntrySize)
            return fail(PackFailure::Kind::FileTooLarge, path, {});
        // Dereferencing the split relies on the first loop having accepted this path, and on
        // normalizing it again changing nothing.
        if (!stream.write(ustarHeader(*splitArchivePath(path), size, options.mtime)))
            return fail(PackFailure::Kind::WriteFailed, path, out.errorString());
        qint64 left = size;
        // Reads exactly the size given in the header; bytes appended meanwhile are left out, so
        // the next header stays where readers expect it.
        while (left > 0) {
            buffer = in.read(std::min(left, kChunk));
            if (buffer.isEmpty())
                return fail(PackFailure::Kind::ReadFailed, path,
                    in.error() != QFileDevice::NoError ? in.errorString()
                                                       : QStringLiteral("the file got shorter"));
            if (!stream.write(buffer))
                return fail(PackFailure::Kind::WriteFailed, path, out.errorString());
            left -= buffer.size();
        }
        // For 1300 bytes, 1300 % 512 is 276, so 236 zeros fill the third block. The outer modulo
        // turns 512 into 0 when the size is already a multiple, or zero.
        if (!stream.zeros((kBlock - size % kBlock) % kBlock))
            return fail(PackFailure::Kind::WriteFailed, path, out.errorString());
    }
    // Two zero blocks mark the end of a tar. The order matters: finish still writes to the file
    // that commit then puts in place.
    if (!stream.zeros(2 * kBlock) || !stream.finish() || !out.commit())
        return fail(PackFailure::Kind::WriteFailed, {}, out.errorString());

    PackedArchive archive;
    archive.archiveName = name;
    archive.compressed = options.compress;
    archive.archiveFile = outputDir + QLatin1Char('/') + name;
    archive.mimeType
        = options.compress ? QStringLiteral("application/gzip") : QStringLiteral("application/x-tar");
    archive.bytes = QFileInfo(archive.archiveFile).size();
    result.archive = archive;
    return result;
}

} // namespace corvane::agent::deploy
