// The pure parts of the file endpoints: text windows counted in UTF-16 units, the binary
// probe, the streaming multipart reader, paths and shell quoting.

#include "server/files/Multipart.h"
#include "server/files/RemoteFiles.h"
#include "server/files/TextDecode.h"

#include <QString>

#include <gtest/gtest.h>

using namespace corvane::server::files;

namespace {

// Decodes `bytes` fed in pieces of `step` bytes.
Utf16Window windowOf(const std::string &bytes, std::uint64_t skip, std::uint64_t max, std::size_t step)
{
    Utf16Window window(skip, max);
    // The flag marks the piece that reaches the end of the input, so the decoder knows when a cut
    // character can no longer be completed.
    for (std::size_t i = 0; i < bytes.size(); i += step)
        if (!window.feed(std::string_view(bytes).substr(i, step), i + step >= bytes.size()))
            break;
    if (bytes.empty())
        window.feed({}, true);
    return window;
}

} // namespace

TEST(TextWindow, WindowsMatchQStringSlicesWhateverThePieceSize)
{
    // ASCII, CJK (3 bytes, 1 unit), emoji (4 bytes, 2 units).
    const std::string text = "ab中文😀c😀😀d字";
    const QString reference = QString::fromStdString(text);
    // The sizes 1, 2, 3 and 5 cut the three- and four-byte characters at different places, while
    // 64 passes all 25 bytes in one piece.
    for (std::size_t step : { 1u, 2u, 3u, 5u, 64u }) {
        for (int offset = 0; offset <= reference.size(); ++offset) {
            Utf16Window window = windowOf(text, offset, 4, step);
            QString got = QString::fromStdString(window.text());
            // The text is 13 units long. At offset 1 the four units are b, the two Chinese
            // characters and the first half of the emoji, so the expected text shrinks to three
            // units.
            QString want = reference.mid(offset, 4);
            // A pair that does not fit whole is left for the next window.
            if (want.size() == 4 && want.back().isHighSurrogate())
                want.chop(1);
            if (offset > 0 && reference.at(offset).isLowSurrogate())
                continue; // the client never asks to start inside a pair
            EXPECT_EQ(got, want) << "offset " << offset << " step " << step;
            EXPECT_EQ(window.full(), offset + want.size() < reference.size()) << offset;
        }
    }
}

TEST(TextWindow, MalformedBytesBecomeOneReplacementEach)
{
    Utf16Window window(0, 100);
    // The literal is split because a hex escape takes as many hex digits as follow, so a b
    // directly after \xfe would become part of it.
    window.feed("a\xff\xfe"
                "b\xe4\xb8",
        true); // two bad bytes, then a cut character at the end
    EXPECT_EQ(QString::fromStdString(window.text()), QString::fromUtf8("a\uFFFD\uFFFDb\uFFFD\uFFFD"));
    EXPECT_EQ(window.unitsSeen(), 6u);
}

TEST(TextWindow, ByteLimitCutsOnlyBetweenCharacters)
{
    Utf16Window window(0, 1000, 7);
    window.feed("中文字", true); // 9 bytes; the limit of 7 keeps two characters
    EXPECT_EQ(window.text(), "中文");
    EXPECT_TRUE(window.full());
}

TEST(TextWindow, BinaryProbe)
{
    struct Case
    {
        std::string head;
        bool whole;
        bool binary;
    };
    // The explicit length 3 keeps the bytes after the NUL in the string. The same cut tail counts
    // as text or as binary depending on whether more bytes may follow, and the last case is a
    // surrogate encoded as three bytes, which UTF-8 forbids.
    for (const Case &c : { Case { "plain text\n", true, false }, Case { std::string("a\0b", 3), true, true },
             Case { "caf\xc3\xa9", true, false }, Case { "bad \xc3(", true, true },
             Case { "cut \xe4\xb8", false, false }, Case { "cut \xe4\xb8", true, true },
             Case { "\xed\xa0\x80 surrogate", true, true } }) {
        EXPECT_EQ(looksBinary(c.head, c.whole), c.binary) << c.head;
    }
}

TEST(Multipart, PartsSurviveEverySplitOfTheBody)
{
    const std::string boundary = "XyZ";
    // The file content holds two near misses: a line that differs from the boundary in its last
    // letter, and the real boundary in the middle of a line.
    const std::string body
        = "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n"
          "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.bin\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n"
          "line1\r\n--XyY not a boundary\r\nx--XyZ-- not either\r\nend"
          "\r\n--XyZ--\r\nepilogue";
    // Two feeds cut the body at each inner byte position, so every delimiter and header line gets
    // split at each of its bytes.
    for (std::size_t split = 1; split < body.size(); ++split) {
        std::string file, names;
        bool inFile = false;
        MultipartReader reader(boundary,
            { [&](const std::string &name, const std::string &filename) {
                 names += name + "(" + filename + ")";
                 inFile = name == "file";
                 return true;
             },
                [&](std::string_view bytes) {
                    if (inFile)
                        file.append(bytes);
                    return true;
                },
                [&] { return true; } });
        ASSERT_TRUE(reader.feed(std::string_view(body).substr(0, split)));
        ASSERT_TRUE(reader.feed(std::string_view(body).substr(split)));
        EXPECT_TRUE(reader.complete());
        EXPECT_EQ(names, "note()file(a b.bin)");
        // The line break before a delimiter belongs to the delimiter, so the content stops at
        // "end" without it.
        EXPECT_EQ(file, "line1\r\n--XyY not a boundary\r\nx--XyZ-- not either\r\nend") << split;
    }
}

TEST(Multipart, BoundaryParameterAndBrokenBodies)
{
    EXPECT_EQ(MultipartReader::boundaryOf("multipart/form-data; boundary=\"boundary_.oOo._abc\""),
        "boundary_.oOo._abc");
    EXPECT_EQ(MultipartReader::boundaryOf("Multipart/Form-Data;boundary=abc"), "abc");
    EXPECT_EQ(MultipartReader::boundaryOf("application/json"), "");

    MultipartReader noDisposition("b", {});
    EXPECT_FALSE(noDisposition.feed("--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--"));
    MultipartReader truncated("b", {});
    // Feeding a cut body succeeds, since more could still follow; only complete() tells that the
    // closing delimiter never came.
    EXPECT_TRUE(truncated.feed("--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nhalf"));
    EXPECT_FALSE(truncated.complete());
}

TEST(RemotePaths, NormaliseJoinAndQuote)
{
    EXPECT_EQ(normalizePath("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(normalizePath("/../.."), "/");
    EXPECT_EQ(normalizePath("var/log", "/home/u"), "/home/u/var/log");
    EXPECT_EQ(joinPath("/", "x"), "/x");
    EXPECT_EQ(joinPath("/a", "x"), "/a/x");
    EXPECT_EQ(parentOf("/a.txt"), "/");
    EXPECT_EQ(parentOf("/srv/app/a.txt"), "/srv/app");
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote is added and the string is opened again. The rest stays literal to the shell, line
    // break included.
    EXPECT_EQ(shellQuote("it's $(rm -rf /)\n`x`"), "'it'\\''s $(rm -rf /)\n`x`'");
}
