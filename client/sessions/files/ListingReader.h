#pragma once

// Reads the service's reply to a directory listing straight from its bytes into rows.
//
// A large folder (tens of thousands of entries) is most of a megabyte of JSON; building
// a general JSON document of it first and then copying every field out costs several
// times the reading itself. The reply has one known shape, so this reader walks the bytes
// once and makes the rows directly. Anything it does not expect makes it give up
// (`false`), and the caller parses the body the general way instead.

#include "client/sessions/files/FileTypes.h"

#include <QByteArray>
#include <QString>

namespace corvane::files {

struct ListingReply
{
    QString code;
    QString info;
    bool hasData = false; // "data" was an object, not null or absent
    DirectoryListing listing;
};

bool readListingReply(const QByteArray &body, ListingReply &into);

} // namespace corvane::files
