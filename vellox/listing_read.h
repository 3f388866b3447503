// Reading a listing answer. A large archive's answer runs to tens of megabytes, so its entries are read in one
// streaming pass (simdjson's on-demand parser) straight into Entry records, with no JSON tree of the whole answer in
// between. The result is exactly what the general reader gives: the same records, the same lenient defaults, the same
// failures.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <optional>

#include "archive_model.h"

namespace ListingRead {

// Extra bytes the text needs behind its end, readable (not necessarily set): the streaming parser reads whole blocks.
constexpr qsizetype kPadding = 64;

// The answer's members other than "entries", and the entries read from it into `entries` (empty when "entries" is
// missing or no array). Nothing when the text is no JSON object. `text` must have kPadding readable bytes behind its
// size (the bridge's texts have).
std::optional<QJsonObject> read(const QByteArray& text, QList<Entry>& entries);

// The streaming pass alone: nothing when it does not take the text, which the general reader may still read (it is more
// lenient in places) or refuse.
std::optional<QJsonObject> readStreaming(const QByteArray& text, QList<Entry>& entries);

// The same through the general reader: the answer as one JSON object, then its entries.
std::optional<QJsonObject> readWhole(const QByteArray& text, QList<Entry>& entries);

}  // namespace ListingRead
