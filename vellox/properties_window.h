// The archive's properties: what the listing tells about it as a whole, and its MD5 and SHA-256
// on request (reading a large archive takes a while, so only when asked).
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

#include "archive_model.h"

class QDialog;
class QWidget;

namespace Properties {

// The distinct methods of the entries in the order met, at most kMethodsShown, then " 等"; "—" for none.
inline constexpr int kMethodsShown = 4;
QString methods(const Archive& archive);
// The window's rows, label then value.
QList<QPair<QString, QString>> rows(const Archive& archive);

struct Digests {
  QString md5;
  QString sha256;
};
// Both digests of a file in lower-case hex, read once in 64 KiB chunks; nothing when unreadable.
std::optional<Digests> digests(const QString& path);

// Shows the window over parent; it deletes itself when closed.
QDialog* show(const Archive& archive, QWidget* parent);

}  // namespace Properties
