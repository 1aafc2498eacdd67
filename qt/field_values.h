// Conversions between the dataset's values and Qt's: 8-bit text in the presentation
// code page (FormatSettings().AnsiCodePage) and QString, field values and QVariant of
// the field's native type, and QVariant lists as key values of searches and ranges.
//
// A null field reads as an invalid QVariant; an invalid or null QVariant written to a
// field clears it. Dates, times and time stamps become QDate, QTime and QDateTime;
// binary BLOBs QByteArray; memos and texts QString.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <string>

#include "platform/data/fields.h"
#include "platform/rtl/var_rec.h"
#include "platform/rtl/variant.h"

namespace btrv::qt {

QString ToQString(const std::string& Text);
std::string FromQString(const QString& Text);

// The field's value in the current record as a QVariant of its native type.
QVariant FieldValue(const data::TField& Field);
// Null for an invalid or null QVariant.
rtl::Variant ToVariant(const QVariant& Value);
// Assigns Value to the field (the dataset must be editing); raises the field's errors.
void SetFieldValue(data::TField& Field, const QVariant& Value);
// Qt::Alignment for the field's type: numbers to the right, Booleans centred.
int FieldAlignment(const data::TField& Field);
// True for the BLOB and memo types, whose content is read only on request.
bool IsBlobField(const data::TField& Field);
// The values of a key search or range bound, in order.
rtl::ArrayOfConst ToArrayOfConst(const QVariantList& Values);

}  // namespace btrv::qt
