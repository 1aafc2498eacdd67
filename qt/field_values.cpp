/*
 * Converts between dataset fields and Qt values in both directions, with text passing through
 * UTF-8 on its way between QString and the configured ANSI code page. Reading picks a Qt type from
 * the field's data type, while writing picks a Variant type from the QVariant's own type, or hands
 * plain text to the field to parse. The code page is looked up on each text conversion, so a
 * changed setting applies from the next call. Nothing is kept between calls.
 */
#include "qt/field_values.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <vector>

#include "platform/rtl/code_pages.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"

namespace btrv::qt {

namespace {

constexpr int kUtf8CodePage = 65001;

// TDateTime counts days from 1899-12-30 with the time of day as the fraction.
QDate ToQDate(rtl::TDateTime Value) {
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(Value, year, month, day);
  return QDate(year, month, day);
}

QTime ToQTime(rtl::TDateTime Value) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  rtl::DecodeTime(Value, hour, minute, second, msec);
  return QTime(hour, minute, second, msec);
}

rtl::TDateTime FromQDate(const QDate& Date) {
  return rtl::EncodeDate(Date.year(), Date.month(), Date.day());
}

rtl::TDateTime FromQTime(const QTime& Time) {
  return rtl::EncodeTime(Time.hour(), Time.minute(), Time.second(), Time.msec());
}

// Date and time are encoded separately and then joined by sign. 1899-12-29 06:00 is day -1 and
// fraction 0.25, giving -1.25, where a plain sum would give -0.75. Day 0 itself takes the adding
// branch.
rtl::TDateTime FromQDateTime(const QDateTime& Value) {
  const rtl::TDateTime date = FromQDate(Value.date());
  const double time = FromQTime(Value.time());
  // Before 1899-12-30 the day is negative and the time counts away from zero.
  return static_cast<double>(date) < 0 ? static_cast<double>(date) - time
                                       : static_cast<double>(date) + time;
}

// The explicit length keeps zero bytes inside the data, which a conversion from a bare char
// pointer would cut off at.
std::string Bytes(const QByteArray& Value) {
  return std::string(Value.constData(), static_cast<size_t>(Value.size()));
}

}  // namespace

// QString reads and writes UTF-8 itself, so the code page tables are needed only when the setting
// is some other page.
QString ToQString(const std::string& Text) {
  const int page = rtl::FormatSettings().AnsiCodePage;
  if (page == kUtf8CodePage) return QString::fromStdString(Text);
  return QString::fromStdString(rtl::CodePageToUtf8(Text, page));
}

std::string FromQString(const QString& Text) {
  const int page = rtl::FormatSettings().AnsiCodePage;
  if (page == kUtf8CodePage) return Text.toStdString();
  return rtl::Utf8ToCodePage(Text.toStdString(), page);
}

bool IsBlobField(const data::TField& Field) {
  switch (Field.GetDataType()) {
    case data::ftBlob:
    case data::ftMemo:
    case data::ftGraphic:
    case data::ftFmtMemo:
    case data::ftParadoxOle:
    case data::ftDBaseOle:
    case data::ftTypedBinary:
      return true;
    default:
      return false;
  }
}

// Types without a case of their own, such as ftBCD, come back as text through the default branch,
// although FieldAlignment lines BCD up as a number.
QVariant FieldValue(const data::TField& Field) {
  if (Field.GetIsNull()) return {};
  switch (Field.GetDataType()) {
    case data::ftSmallint:
    case data::ftInteger:
    case data::ftWord:
    case data::ftAutoInc:
      return Field.GetAsInteger();
    case data::ftLargeint:
      return static_cast<qlonglong>(Field.GetAsLargeInt());
    case data::ftFloat:
    case data::ftCurrency:
      return Field.GetAsFloat();
    case data::ftBoolean:
      return Field.GetAsBoolean();
    case data::ftDate:
      return ToQDate(Field.GetAsDateTime());
    case data::ftTime:
      return ToQTime(Field.GetAsDateTime());
    case data::ftDateTime: {
      const rtl::TDateTime value = Field.GetAsDateTime();
      return QDateTime(ToQDate(value), ToQTime(value));
    }
    case data::ftMemo:
    case data::ftFmtMemo:
      return ToQString(Field.GetAsString());
    default:
      // The memo types were taken by the cases above, so the BLOB types that get here are binary.
      // Their bytes must not pass through the code page conversion.
      if (IsBlobField(Field)) {
        const std::string bytes = Field.GetAsString();
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
      }
      return ToQString(Field.GetAsString());
  }
}

// One conversion for field values and key values alike.
rtl::Variant ToVariant(const QVariant& Value) {
  if (!Value.isValid() || Value.isNull()) return rtl::Variant::MakeNull();
  switch (Value.metaType().id()) {
    case QMetaType::Bool:
      return rtl::Variant(Value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
      return rtl::Variant(static_cast<int32_t>(Value.toInt()));
    // UInt is widened to 64 bits because its upper half, for example 4294967295, does not fit an
    // int32_t. UShort ends at 65535 and can use the 32-bit case.
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
      return rtl::Variant(static_cast<int64_t>(Value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
      return rtl::Variant(Value.toDouble());
    case QMetaType::QDate:
      return rtl::Variant(FromQDate(Value.toDate()));
    case QMetaType::QTime:
      return rtl::Variant(FromQTime(Value.toTime()));
    case QMetaType::QDateTime:
      return rtl::Variant(FromQDateTime(Value.toDateTime()));
    case QMetaType::QByteArray:
      // The bytes go in as they are, while the text in the default branch is converted to the code
      // page first.
      return rtl::Variant(Bytes(Value.toByteArray()));
    default:
      return rtl::Variant(FromQString(Value.toString()));
  }
}

void SetFieldValue(data::TField& Field, const QVariant& Value) {
  if (!Value.isValid() || Value.isNull()) {
    // Both invalid and typed null QVariants clear the field, the same test ToVariant uses for key
    // values.
    Field.Clear();
  } else if (Value.metaType().id() == QMetaType::QString) {
    // Text goes through the field's own parsing (numbers, dates in FormatSettings; ""
    // clears a field that is not text).
    Field.SetAsString(FromQString(Value.toString()));
  } else {
    Field.SetAsVariant(ToVariant(Value));
  }
}

int FieldAlignment(const data::TField& Field) {
  switch (Field.GetDataType()) {
    case data::ftSmallint:
    case data::ftInteger:
    case data::ftWord:
    case data::ftAutoInc:
    case data::ftLargeint:
    case data::ftFloat:
    case data::ftCurrency:
    case data::ftBCD:
      return Qt::AlignRight | Qt::AlignVCenter;
    case data::ftBoolean:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// A null entry stays in the list as a null Variant, so the positions still match the key's
// segments.
rtl::ArrayOfConst ToArrayOfConst(const QVariantList& Values) {
  std::vector<rtl::TVarRec> items;
  items.reserve(static_cast<size_t>(Values.size()));
  for (const QVariant& value : Values) items.emplace_back(ToVariant(value));
  return rtl::ArrayOfConst(std::move(items));
}

}  // namespace btrv::qt
