/*
 * Turns the raw statistics bytes a table holds into an HTML summary. StatisticsText reads the
 * fixed block about the file first, then walks the key segment blocks behind it, using the small
 * helpers to format rows, flags and key names. It only reads what the table already has, so the
 * text is as recent as those bytes.
 */
#include "tools/btrv-view/statistics.h"

#include "create/file_layout.h"
#include "engine/protocol.h"
#include "qt/field_values.h"

namespace btrv::view {

namespace {

// Passing both strings to one arg() call fills them in together, so a percent sign in Name is not
// taken for a placeholder.
QString Row(const QString& Name, const QString& Value) {
  return QStringLiteral("<tr><td>%1</td><td align=right>%2</td></tr>").arg(Name, Value);
}

// Pads to four hex digits, so 258 becomes 0x0102.
QString Hex(unsigned Value) {
  return QStringLiteral("0x%1").arg(Value, 4, 16, QLatin1Char('0'));
}

// The name the table's index definitions give a key number.
QString KeyName(const TBTRVTable& Table, int Number) {
  const TBTRVIndexes* indexes = Table.GetIndexDefs();
  for (int i = 0; i < indexes->GetCount(); ++i) {
    if (indexes->GetItem(i)->GetNumber() == Number) return qt::ToQString(indexes->GetItem(i)->GetName());
  }
  // A key without an index definition is still listed, under its bare number.
  return QString::number(Number);
}

}  // namespace

QString StatisticsText(const TBTRVTable& Table) {
  const std::span<const uint8_t> stat = Table.GetStatistics();
  // A buffer shorter than the file block cannot be read at the offsets below.
  if (stat.size() < static_cast<size_t>(file_spec::kSize)) return QObject::tr("No statistics.");
  const uint8_t* file = stat.data();
  QString text = QStringLiteral("<b>%1</b><table>").arg(QObject::tr("File"));
  text += Row(QObject::tr("Record length"), QString::number(protocol::ReadU16(file + file_spec::kRecordLength)));
  text += Row(QObject::tr("Page size"), QString::number(protocol::ReadU16(file + file_spec::kPageSize)));
  text += Row(QObject::tr("Records"), QString::number(protocol::ReadU32(file + file_spec::kRecordCount)));
  text += Row(QObject::tr("File flags"), Hex(protocol::ReadU16(file + file_spec::kFileFlags)));
  const int keys = file[file_spec::kKeyCount];
  text += Row(QObject::tr("Keys"), QString::number(keys)) + QStringLiteral("</table>");
  // Key descriptions follow the file's, one per segment; a key's segments are flagged
  // Segmented except the last.
  size_t at = file_spec::kSize;
  // The header has no step for at, because the inner loop moves it past each segment read. Both
  // loops check the remaining size, so a short buffer ends the list instead of being read past its
  // end.
  for (int key = 0; key < keys && at + key_spec::kSize <= stat.size(); ++key) {
    // The key number and unique count in the heading come from the key's first segment.
    const uint8_t* first = stat.data() + at;
    text += QStringLiteral("<b>%1 %2</b> (%3 %4)<table>")
                .arg(QObject::tr("Key"), KeyName(Table, first[key_spec::kKeyNumber]), QObject::tr("unique values"))
                .arg(protocol::ReadU32(first + key_spec::kUniqueValues));
    for (bool more = true; more && at + key_spec::kSize <= stat.size(); at += key_spec::kSize) {
      const uint8_t* spec = stat.data() + at;
      const uint16_t flags = protocol::ReadU16(spec + key_spec::kFlags);
      text += Row(QObject::tr("Position %1, length %2").arg(protocol::ReadU16(spec + key_spec::kPosition))
                      .arg(protocol::ReadU16(spec + key_spec::kLength)),
                  QObject::tr("flags %1, type %2").arg(Hex(flags)).arg(spec[key_spec::kExtendedType]));
      // For a key of two segments the first has the flag and the second has not, so the loop runs
      // twice and leaves at on the next key.
      more = (flags & key_spec::kSegmentedFlag) != 0;
    }
    text += QStringLiteral("</table>");
  }
  return text;
}

}  // namespace btrv::view
