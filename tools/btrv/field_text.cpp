/*
 * Turns the stored bytes of record fields into text and text back into bytes. Reading goes through
 * AppendFieldText, which decodes currency, packed decimals, time stamps, texts, dates and BLOBs
 * itself and takes other types from the record codec as a native value. Writing goes through
 * SetFieldText, which encodes currency, packed decimals and time stamps itself and leaves other
 * fixed fields to the codec. BLOB bytes do not enter the record there: SetFieldText returns them,
 * and AppendBlobData appends them behind the fixed part and fills in the descriptors. Text that
 * cannot be converted raises an Exception.
 */
#include "tools/btrv/field_text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "create/file_layout.h"
#include "engine/protocol.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "record/record_codec.h"
#include "schema/data_type_traits.h"

namespace btrv::tool {

namespace {


// A BLOB descriptor: 32-bit length, then the 32-bit offset of the data from the record's start.
constexpr int kDescriptorLength = 0;
constexpr int kDescriptorOffset = 4;
constexpr int kDescriptorSize = 8;

// The framework's Boolean True, as its fields write it.
constexpr std::uint16_t kFrameworkTrue = 0xFFFF;

// Time stamps count 100 ns units from one day and two hours after the date-time origin.
constexpr std::int64_t kUnitsPerMSec = 10000;
// 86,400,000 ms of 10,000 units make 864,000,000,000 units a day, which needs 64-bit arithmetic
// throughout.
constexpr std::int64_t kUnitsPerDay = std::int64_t{86400000} * kUnitsPerMSec;
constexpr std::int64_t kTimeStampOriginUnits =
    static_cast<std::int64_t>(kTimeStampOriginMSecs) * kUnitsPerMSec;

// Being noreturn, it can stand at the end of a method such as BooleanFrom that has no value left
// to return.
[[noreturn]] void Bad(const std::string& Text, const std::string& Why) {
  throw Exception("'" + Text + "' " + Why);
}

// Max is unsigned, so IntegerFrom casts a positive value before comparing it; a negative value is
// tested against Min alone.
struct IntRange {
  std::int64_t Min;
  std::uint64_t Max;
};

// The values each integer type's stored form reads back.
IntRange RangeOf(TBTRVDataType Type) {
  // The bounds can be narrower than those of a C++ type of the same width: btTinyInt refuses -1,
  // and btInteger refuses -2147483648. Types without a case get the whole signed 64-bit range.
  switch (Type) {
    case btTinyInt:
    case btByte:
      return {0, 255};
    case btSmallInt:
      return {-32768, 32767};
    case btWord:
    case btAutoIncSmall:
      return {0, 65535};
    case btInteger:
    case btAutoInc:
      return {-2147483647, 2147483647};
    case btCardinal:
      return {0, 4294967295u};
    default:
      return {std::numeric_limits<std::int64_t>::min(),
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
  }
}

// The result is a view into S, so the text behind S must outlive it. Only blanks and tabs go; a
// line break stays, and the number and date parsers then refuse the text.
std::string_view Trimmed(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// An exact decimal with at most Places digits after the point, as an integer scaled by
// 10^Places; raises for anything else.
struct Decimal {
  bool Negative = false;
  std::string Digits;  // integer part and Places fraction digits, leading zeros kept
};
Decimal ParseDecimal(const std::string& Text, int Places) {
  std::string_view s = Trimmed(Text);
  Decimal d;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    d.Negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::size_t point = s.find('.');
  // Without a point, find returns npos and this takes all that is left.
  std::string_view whole = s.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : s.substr(point + 1);
  auto digitsOnly = [](std::string_view v) {
    for (char c : v)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // One side of the point may be empty, so "5." and ".5" pass, while ".", an empty text and an
  // exponent such as "1e5" are refused.
  if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction))
    Bad(Text, "is not a decimal number");
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Trailing zeros are already gone, so with one place "1.500" passes and "1.25" does not.
  if (static_cast<int>(fraction.size()) > Places)
    Bad(Text, fmt::format("has more than {} decimal places", Places));
  // Padding the fraction fixes the scale: "12.5" with 4 places becomes "125000".
  d.Digits = std::string(whole) + std::string(fraction) +
             std::string(static_cast<std::size_t>(Places) - fraction.size(), '0');
  return d;
}

std::string FormatScaled(bool Negative, std::string Digits, int Places) {
  // Guarantees a digit before the point: "5" with 2 places becomes "005", which ends as "0.05".
  if (static_cast<int>(Digits.size()) <= Places)
    Digits.insert(0, static_cast<std::size_t>(Places) + 1 - Digits.size(), '0');
  std::string whole = Digits.substr(0, Digits.size() - static_cast<std::size_t>(Places));
  std::string fraction = Digits.substr(whole.size());
  // Leading zeros of the stored form are dropped, but a whole part of nothing but zeros keeps one.
  std::size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string::npos ? "0" : whole.substr(lead);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return (Negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

// ---- currency: the exact decimal of the 64-bit count of ten-thousandths ----------------

// Appends the decimal of Raw / 10^4 without trailing zeros after the point.
void AppendCurrencyText(std::int64_t Raw, std::string& Out) {
  bool negative = Raw < 0;
  // Negating in unsigned arithmetic is defined for the lowest 64-bit value too, whose magnitude
  // has no signed form.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(Raw) : static_cast<std::uint64_t>(Raw);
  if (negative) Out.push_back('-');
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, magnitude / 10000).ptr;
  Out.append(digits, end);
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction == 0) return;
  // A Raw of 15000 leaves a fraction of 5000, so this holds ".5000" and is cut to ".5". The
  // fraction is not zero here, so the cutting stops at a digit before it reaches the point.
  char places[5] = {static_cast<char>('.'), static_cast<char>('0' + fraction / 1000),
                    static_cast<char>('0' + fraction / 100 % 10), static_cast<char>('0' + fraction / 10 % 10),
                    static_cast<char>('0' + fraction % 10)};
  int length = 5;
  while (places[length - 1] == '0') --length;
  Out.append(places, static_cast<std::size_t>(length));
}

std::int64_t CurrencyFromText(const std::string& Text) {
  Decimal d = ParseDecimal(Text, 4);
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(d.Digits.data(), d.Digits.data() + d.Digits.size(), magnitude);
  // The negative side reaches one further, to 2^63, as two's complement does. For the same reason
  // the sign is applied below in unsigned arithmetic.
  std::uint64_t limit = d.Negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (error != std::errc() || magnitude > limit) Bad(Text, "does not fit Currency");
  return d.Negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// ---- packed decimals: every digit as stored --------------------------------------------

std::string BCDText(const std::uint8_t* P, int Size, int Places) {
  // Size bytes hold 2 * Size - 1 digits, high nibble first, and the last low nibble is the sign.
  // The bytes 12 3D with 2 places read as "-1.23".
  std::string digits;
  for (int i = 0; i < 2 * Size - 1; ++i) {
    int nibble = i % 2 == 0 ? P[i / 2] >> 4 : P[i / 2] & 0x0F;
    if (nibble > 9) throw Exception(fmt::format("packed decimal digit {} is {} (not 0 to 9)", i, nibble));
    digits.push_back(static_cast<char>('0' + nibble));
  }
  // Only 0x0D means negative; a different sign nibble reads as positive and raises nothing.
  return FormatScaled((P[Size - 1] & 0x0F) == 0x0D, digits, Places);
}

void BCDFromText(const std::string& Text, std::uint8_t* P, int Size, int Places) {
  Decimal d = ParseDecimal(Text, Places);
  std::size_t capacity = static_cast<std::size_t>(2 * Size - 1);
  std::size_t lead = d.Digits.find_first_not_of('0');
  // Leading zeros do not count against the capacity, so "000123" fits three digits.
  std::size_t significant = lead == std::string::npos ? 0 : d.Digits.size() - lead;
  if (significant > capacity)
    Bad(Text, fmt::format("does not fit a packed decimal of {} digits", capacity));
  // Padding on the left and keeping the last capacity digits gives the exact width. The check
  // above ensures that only zeros are cut off. "1.5" in 3 bytes with 2 places gives "00150".
  std::string digits = std::string(capacity, '0') + d.Digits;
  digits = digits.substr(digits.size() - capacity);
  // The nibbles are ORed in below, so the old contents have to be cleared first.
  std::memset(P, 0, static_cast<std::size_t>(Size));
  for (std::size_t i = 0; i < capacity; ++i) {
    auto nibble = static_cast<std::uint8_t>(digits[i] - '0');
    P[i / 2] |= i % 2 == 0 ? static_cast<std::uint8_t>(nibble << 4) : nibble;
  }
  // The last digit went into the high nibble of this byte, which leaves the low one for the sign:
  // "00150" ends as 00 15 0F.
  P[Size - 1] |= d.Negative ? 0x0D : 0x0F;
}

// ---- dates and times ----------------------------------------------------------------------

void AppendDateText(int y, int m, int d, std::string& Out) {
  // The parts are not checked here, and AppendFieldText relies on that to write zeros as
  // "0000-00-00".
  char text[10] = {static_cast<char>('0' + y / 1000 % 10), static_cast<char>('0' + y / 100 % 10),
                   static_cast<char>('0' + y / 10 % 10),   static_cast<char>('0' + y % 10),
                   '-',
                   static_cast<char>('0' + m / 10),         static_cast<char>('0' + m % 10),
                   '-',
                   static_cast<char>('0' + d / 10),         static_cast<char>('0' + d % 10)};
  Out.append(text, sizeof text);
}

// Appends "YYYY-MM-DD" of a day number (0001-01-01 is 1).
void AppendDayNumberText(std::int32_t DayNumber, std::string& Out) {
  int y, m, d;
  // TDateTime counts days from its own origin; DateDelta is the distance between the two counts.
  DecodeDate(TDateTime(static_cast<double>(DayNumber - DateDelta)), y, m, d);
  AppendDateText(y, m, d, Out);
}

// "YYYY-MM-DD" at the start of S; returns the day number (0001-01-01 is 1).
std::int32_t DayNumberFrom(std::string_view S, const std::string& Text) {
  int y = 0, m = 0, d = 0;
  // The whole part must be consumed, so "1x" fails as a month instead of reading as 1.
  auto number = [&](std::string_view part, int& out) {
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
    return error == std::errc() && end == part.data() + part.size();
  };
  TDateTime date;
  // The length is tested first because the fixed positions 4 and 7 are read next. TryEncodeDate
  // then refuses dates the calendar lacks, such as 2023-02-30.
  if (S.size() != 10 || S[4] != '-' || S[7] != '-' || !number(S.substr(0, 4), y) ||
      !number(S.substr(5, 2), m) || !number(S.substr(8, 2), d) || !TryEncodeDate(y, m, d, date))
    Bad(Text, "is not a date (YYYY-MM-DD)");
  return static_cast<std::int32_t>(std::lround(static_cast<double>(date))) + DateDelta;
}

// "HH:MM[:SS[.fraction]]" as units of 10^-Digits seconds since midnight.
std::int64_t TimeFrom(std::string_view S, int Digits, const std::string& Text) {
  int h = 0, mi = 0, sec = 0;
  std::int64_t fraction = 0;
  // Reads exactly two digits and checks the length itself, so it may be asked about a position
  // past the end.
  auto two = [&](std::size_t at, int& out, int limit) {
    if (S.size() < at + 2 || S[at] < '0' || S[at] > '9' || S[at + 1] < '0' || S[at + 1] > '9')
      return false;
    out = (S[at] - '0') * 10 + (S[at + 1] - '0');
    return out <= limit;
  };
  // The size test has to come before S[2] and after the hour, or a short text would be read past
  // its end.
  bool ok = two(0, h, 23) && S.size() >= 5 && S[2] == ':' && two(3, mi, 59);
  std::size_t at = 5;
  if (ok && S.size() > at) {
    ok = S[at] == ':' && two(at + 1, sec, 59);
    at += 3;
    if (ok && S.size() > at) {
      // A point needs at least one digit behind it and at most Digits of them; a finer time is
      // refused, not rounded.
      ok = S[at] == '.' && S.size() > at + 1 && S.size() - at - 1 <= static_cast<std::size_t>(Digits);
      for (std::size_t i = at + 1; ok && i < S.size(); ++i) ok = S[i] >= '0' && S[i] <= '9';
      if (ok) {
        std::string digits(S.substr(at + 1));
        // Padding on the right gives the fraction its weight: ".5" with 2 digits counts 50 units,
        // not 5.
        digits.resize(static_cast<std::size_t>(Digits), '0');
        fraction = std::stoll(digits);
      }
    }
  }
  if (!ok) Bad(Text, fmt::format("is not a time (HH:MM:SS with at most {} decimals)", Digits));
  std::int64_t scale = 1;
  for (int i = 0; i < Digits; ++i) scale *= 10;
  // "10:30:15.5" with 2 digits is 37815 seconds, so 37815 * 100 + 50 = 3781550.
  return ((h * 60 + mi) * 60 + sec) * scale + fraction;
}

std::string TimeText(std::int64_t Units, int Digits) {
  std::int64_t scale = 1;
  for (int i = 0; i < Digits; ++i) scale *= 10;
  // Undoes TimeFrom: 3781550 units with 2 digits split into 37815 seconds and 50 units, giving
  // "10:30:15.5". Seconds are written even when they are zero.
  std::int64_t seconds = Units / scale;
  std::string text = fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  // The zero padding keeps each digit in its place: a remainder of 5 with 2 digits must read
  // ".05", not ".5".
  std::string fraction = fmt::format("{:0{}}", Units % scale, Digits);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? text : text + "." + fraction;
}

std::string TimeStampText(std::uint64_t Count) {
  // Moves the count to the date-time origin, so that division splits off whole days starting at
  // midnight. A Count of 0 falls at 02:00 on the day after the origin.
  std::int64_t units = static_cast<std::int64_t>(Count) + kTimeStampOriginUnits;
  std::int64_t days = units / kUnitsPerDay;
  std::int64_t rest = units % kUnitsPerDay;
  std::string text;
  AppendDayNumberText(static_cast<std::int32_t>(days + DateDelta), text);
  return text + "T" + TimeText(rest, 7);
}

std::uint64_t TimeStampFromText(const std::string& Text) {
  std::string_view s = Trimmed(Text);
  if (s.size() < 10) Bad(Text, "is not a time stamp (YYYY-MM-DDTHH:MM:SS.fffffff)");
  std::int64_t days = DayNumberFrom(s.substr(0, 10), Text) - DateDelta;
  std::int64_t rest = 0;
  // A date alone is accepted and means midnight. Anything longer needs "T" or a blank before the
  // time.
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') Bad(Text, "is not a time stamp (YYYY-MM-DDTHH:MM:SS.fffffff)");
    rest = TimeFrom(s.substr(11), 7, Text);
  }
  // Reverses the shift of TimeStampText. A moment before the first time stamp comes out negative,
  // and as an unsigned count it would turn into a date far in the future.
  std::int64_t count = days * kUnitsPerDay + rest - kTimeStampOriginUnits;
  if (count < 0) Bad(Text, "lies before the first time stamp");
  return static_cast<std::uint64_t>(count);
}

// ---- native values through the codec --------------------------------------------------------

template <typename T>
T LoadAs(const std::uint8_t* P) {
  // Copying the bytes works at any offset in a record; reading through a cast pointer would need
  // an aligned address.
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}
template <typename T>
void StoreAs(std::uint8_t* P, T V) {
  std::memcpy(P, &V, sizeof V);
}

template <typename T>
void AppendNumber(std::string& Out, T Value) {
  char digits[32];
  // to_chars ignores the locale and, for floating point, writes the shortest digits that read back
  // as the same value.
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, Value);
  Out.append(digits, end);
}

void AppendNativeText(const TBTRVField& Field, const std::uint8_t* P, std::string& Out) {
  switch (NativeFieldType(Field)) {
    case ftSmallint:
      return AppendNumber(Out, LoadAs<std::int16_t>(P));
    case ftWord:
      return AppendNumber(Out, LoadAs<std::uint16_t>(P));
    case ftInteger:
    case ftAutoInc:
      return AppendNumber(Out, LoadAs<std::int32_t>(P));
    case ftLargeint:
      return AppendNumber(Out, LoadAs<std::int64_t>(P));
    case ftFloat:
      // Some integer types have a Double as native value. Printed as a double, 1000000 would come
      // out as "1e+06", so they are converted to an integer first.
      if (IsIntegerType(Field.GetDataType()))
        return AppendNumber(Out, static_cast<std::int64_t>(LoadAs<double>(P)));
      // Narrowed to float so that the shortest digits are those of a Single: 0.1 instead of
      // 0.10000000149011612.
      if (Field.GetDataType() == btSingle) return AppendNumber(Out, static_cast<float>(LoadAs<double>(P)));
      return AppendNumber(Out, LoadAs<double>(P));
    case ftBoolean:
      Out += LoadAs<std::uint16_t>(P) != 0 ? "true" : "false";
      return;
    case ftDate:
      return AppendDayNumberText(LoadAs<std::int32_t>(P), Out);
    case ftTime:
      // The native time counts milliseconds and the text shows hundredths, so a last digit below
      // 10 ms is dropped.
      Out += TimeText(LoadAs<std::int32_t>(P) / 10, 2);
      return;
    case ftString:
      // Appends up to the terminating zero, which the native buffer must contain.
      Out += reinterpret_cast<const char*>(P);
      return;
    default:
      throw Exception("field " + Field.GetFieldName() + " has no text form");
  }
}

std::int64_t IntegerFrom(const TBTRVField& Field, const std::string& Text) {
  std::string_view s = Trimmed(Text);
  // from_chars accepts a minus sign but no plus sign.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  IntRange range = RangeOf(Field.GetDataType());
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Separates two errors: "70000" for btSmallInt is a number outside the range and is reported
  // with the bounds, while "12x" falls through to the next test.
  if (error == std::errc::result_out_of_range || (error == std::errc() && end == s.data() + s.size() &&
                                                  (value < range.Min || (value > 0 && static_cast<std::uint64_t>(value) > range.Max))))
    Bad(Text, fmt::format("does not fit {} ({} to {})", DataTypeName(Field.GetDataType()), range.Min,
                          range.Max));
  if (error != std::errc() || end != s.data() + s.size() || s.empty()) Bad(Text, "is not an integer");
  return value;
}

bool BooleanFrom(const std::string& Text) {
  // The words are compared exactly, in lower case, so "True" is refused.
  std::string_view s = Trimmed(Text);
  for (const char* t : {"true", "1", "yes", "t", "y"})
    if (s == t) return true;
  for (const char* f : {"false", "0", "no", "f", "n"})
    if (s == f) return false;
  Bad(Text, "is not a Boolean (true or false)");
}

double FloatFrom(const TBTRVField& Field, const std::string& Text) {
  std::string_view s = Trimmed(Text);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  const char* end = s.data() + s.size();
  if (Field.GetDataType() == btSingle) {
    // Parsing straight into a float rounds once, and lets from_chars refuse numbers beyond the
    // range of Single.
    float f = 0;
    auto r = std::from_chars(s.data(), end, f);
    if (r.ec != std::errc() || r.ptr != end || s.empty()) Bad(Text, "is not a number that fits Single");
    return f;
  }
  double d = 0;
  auto r = std::from_chars(s.data(), end, d);
  if (r.ec != std::errc() || r.ptr != end || s.empty()) Bad(Text, "is not a number");
  return d;
}

std::size_t TextCapacity(const TBTRVField& Field) {
  // The length byte of an LString takes one byte of the field: a size of 20 leaves 19 for text.
  return Field.GetDataType() == btLString ? std::max(Field.GetSize() - 1, 0) : Field.GetSize();
}

// The widest native value: a text of 255 characters and its terminator.
constexpr std::size_t kNativeSize = 264;

// The native value of Text for the codec, into the zeroed kNativeSize bytes at P.
void NativeFrom(const TBTRVField& Field, const std::string& Text, std::uint8_t* p) {
  // The native type chooses how the value is laid out, while range and capacity checks follow the
  // field's stored type.
  switch (NativeFieldType(Field)) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      StoreAs<std::int64_t>(p, IntegerFrom(Field, Text));  // the codec takes the low bytes
      break;
    case ftFloat:
      // An integer type with a Double as native value is still parsed as an integer, so "1.5" is
      // refused for it.
      StoreAs<double>(p, IsIntegerType(Field.GetDataType())
                             ? static_cast<double>(IntegerFrom(Field, Text))
                             : FloatFrom(Field, Text));
      break;
    case ftBoolean:
      StoreAs<std::uint16_t>(p, BooleanFrom(Text) ? kFrameworkTrue : 0);
      break;
    case ftDate:
      StoreAs<std::int32_t>(p, DayNumberFrom(Trimmed(Text), Text));
      break;
    case ftTime:
      // Hundredths become the milliseconds of the native form. The largest value, 8639999 * 10,
      // fits 32 bits.
      StoreAs<std::int32_t>(p, static_cast<std::int32_t>(TimeFrom(Trimmed(Text), 2, Text) * 10));
      break;
    case ftString: {
      // AppendFieldText reads a text up to its first zero, so whatever follows one would be lost
      // on reading back.
      if (Text.find('\0') != std::string::npos) throw Exception("the text holds a zero byte");
      if (Text.size() > TextCapacity(Field))
        throw Exception(fmt::format("text of {} bytes does not fit {} ({} bytes)", Text.size(),
                                    DataTypeName(Field.GetDataType()), TextCapacity(Field)));
      // No terminator is written: the zeroed buffer of the caller supplies it.
      std::memcpy(p, Text.data(), Text.size());
      break;
    }
    default:
      throw Exception("field " + Field.GetFieldName() + " has no text form");
  }
}

const TCodePageConverter& PlainConverter() {
  // Built on first use and shared by every codec call here.
  static const TCodePageConverter converter;
  return converter;
}

void CheckInside(const TBTRVField& Field, std::size_t Length) {
  // The sum is made in std::size_t to keep it from wrapping in a narrower type. A Length of 0
  // fails for a field of nonzero size, and callers pass it to raise this error when the null
  // indicator has no valid place.
  if (Field.GetOffset() + std::size_t{Field.GetSize()} > Length)
    throw Exception(fmt::format("Field {} lies outside the record (offset {}, size {}, record length {})",
                                Field.GetFieldName(), Field.GetOffset(), Field.GetSize(), Length));
}

}  // namespace

// The traits' names without their "bt".
const char* DataTypeName(TBTRVDataType Type) { return IsDataType(Type) ? TraitsOf(Type).Name + 2 : "?"; }

std::optional<TBTRVDataType> DataTypeByName(std::string_view Name) {
  for (int i = 0; i < kBTRVDataTypeCount; ++i) {
    std::string_view n = DataTypeName(static_cast<TBTRVDataType>(i));
    // The lengths are compared first because std::equal reads as many characters of Name as n has.
    // Case is ignored, so "integer" finds btInteger.
    if (n.size() == Name.size() &&
        std::equal(n.begin(), n.end(), Name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return static_cast<TBTRVDataType>(i);
  }
  return std::nullopt;
}

bool IsBlobField(const TBTRVField& Field) { return IsBlobType(Field.GetDataType()); }

JsonKind JsonKindOf(const TBTRVField& Field) {
  // Types without a case are numbers if they are integers; the rest, such as dates, texts and
  // BLOBs, become strings.
  switch (Field.GetDataType()) {
    case btBit:
    case btSmallBool:
    case btLongBool:
      return JsonKind::Boolean;
    case btSingle:
    case btDouble:
    case btReal48:
    case btCurrency:
    case btBCD:
      return JsonKind::Number;
    default:
      return IsIntegerType(Field.GetDataType()) ? JsonKind::Number : JsonKind::String;
  }
}

bool AppendFieldText(const TBTRVField& Field, std::span<const std::uint8_t> Record, const BlobReader& Blob,
                     BinaryForm Binary, std::string& Out) {
  // A result of false means null and leaves Out as it was, so a caller can tell null from an empty
  // text.
  const std::size_t at = Field.GetOffset();
  // With a null indicator, the indicator alone says null: a value that looks null
  // behind an indicator of 0 is that value (an empty text, a marker number).
  bool indicated = false;
  if (Field.GetTrueNull()) {
    // The indicator is the byte just before the field, so a field at offset 0 has no room for one.
    if (at == 0 || at > Record.size()) CheckInside(Field, 0);
    if (Record[at - 1] == 1) return false;
    indicated = true;
  }
  switch (Field.GetDataType()) {
    case btCurrency: {
      CheckInside(Field, Record.size());
      std::int64_t raw = LoadAs<std::int64_t>(&Record[at]);
      // Without an indicator this one value stands for null; behind an indicator of 0 it is an
      // ordinary amount.
      if (raw == MErrorCurr && !indicated) return false;
      AppendCurrencyText(raw, Out);
      return true;
    }
    case btBCD:
      CheckInside(Field, Record.size());
      // No value marks null here: without an indicator, a packed decimal either gives a number or
      // raises for a nibble above 9.
      Out += BCDText(&Record[at], Field.GetSize(), Field.GetDecimals());
      return true;
    case btTimeStamp: {
      CheckInside(Field, Record.size());
      auto count = LoadAs<std::uint64_t>(&Record[at]);
      if (count == 0 && !indicated) return false;
      Out += TimeStampText(count);
      return true;
    }
    case btString:
    case btZString:
    case btLString: {
      // Texts up to their first zero; all zero bytes are null. A String loses its blank
      // padding (only blanks: a text may end in other characters below the blank), an
      // LString counts its length byte.
      CheckInside(Field, Record.size());
      const char* p = reinterpret_cast<const char*>(&Record[at]);
      if (!indicated && std::all_of(p, p + Field.GetSize(), [](char c) { return c == 0; })) return false;
      std::size_t length = Field.GetSize();
      if (Field.GetDataType() == btLString) {
        // The stored length is held to the bytes that follow it: in a field of 20 bytes, a length
        // byte of 200 counts as 19. It has to be read before p moves past it.
        length = std::min<std::size_t>(static_cast<std::uint8_t>(*p), length - 1);
        ++p;
      }
      std::string_view text(p, strnlen(p, length));
      if (Field.GetDataType() == btString)
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      Out += text;
      return true;
    }
    case btDate: {
      // Day, month, 16-bit year; zeros, any day of December 2100 and invalid dates are null.
      CheckInside(Field, Record.size());
      const std::uint8_t* p = &Record[at];
      int day = p[0], month = p[1], year = protocol::ReadU16(p + 2);
      TDateTime date;
      bool valid = (day | month | year) != 0 && !(month == 12 && year == 2100) && TryEncodeDate(year, month, day, date);
      if (!valid && !indicated) return false;
      // An invalid date behind an indicator of 0 is not null, so it is written as "0000-00-00".
      if (!valid) day = month = year = 0;
      AppendDateText(year, month, day, Out);
      return true;
    }
    case btBLOB:
    case btMemo: {
      CheckInside(Field, Record.size());
      // A length of zero is null whatever the indicator says, which agrees with SetFieldText
      // marking an empty BLOB as null. Blob is called only when there is data to fetch.
      if (protocol::ReadU32(&Record[at + kDescriptorLength]) == 0) return false;
      std::string data = Blob(Field);
      // Memo data is already text and goes out unchanged; other BLOB data needs one of the two
      // encodings.
      Out += Field.GetDataType() == btMemo ? data : Binary == BinaryForm::Hex ? HexEncode(data) : Base64Encode(data);
      return true;
    }
    default: {
      alignas(8) std::uint8_t native[kNativeSize];
      // For the remaining types the codec decides about null, and its answer is overruled when an
      // indicator has already said that there is a value.
      if (!ReadFieldValue(Field, Record, native, PlainConverter()) && !indicated) return false;
      AppendNativeText(Field, native, Out);
      return true;
    }
  }
}

std::optional<std::string> FieldText(const TBTRVField& Field, std::span<const std::uint8_t> Record,
                                     const BlobReader& Blob, BinaryForm Binary) {
  std::string text;
  // Turns the false of AppendFieldText into nullopt, which keeps null apart from an empty text.
  if (!AppendFieldText(Field, Record, Blob, Binary, text)) return std::nullopt;
  return text;
}

std::optional<std::string> SetFieldText(const TBTRVField& Field,
                                        const std::optional<std::string>& Text,
                                        std::span<std::uint8_t> Record, BinaryForm Binary) {
  const std::size_t at = Field.GetOffset();
  // For a BLOB only the indicator is set here. The decoded bytes are returned for the caller to
  // store, with an empty string for null; fixed fields return nullopt because their value is
  // already in Record.
  if (IsBlobField(Field)) {
    CheckInside(Field, Record.size());
    // Empty text counts as null, just as a descriptor of length 0 does on reading.
    if (Field.GetTrueNull() && at > 0) Record[at - 1] = Text && !Text->empty() ? 0 : 1;
    if (!Text) return std::string();
    if (Field.GetDataType() == btMemo) return *Text;
    return Binary == BinaryForm::Hex ? HexDecode(*Text) : Base64Decode(*Text);
  }
  if (!Text) {
    // Null goes to the codec as a null pointer in place of a value.
    WriteFieldValue(Field, Record, nullptr, PlainConverter());
    return std::nullopt;
  }
  switch (Field.GetDataType()) {
    case btCurrency:
    case btBCD:
    case btTimeStamp: {
      CheckInside(Field, Record.size());
      // These three types bypass the codec, so the indicator has to be cleared here; a leftover 1
      // would make the new value read as null.
      if (Field.GetTrueNull()) {
        if (at == 0) CheckInside(Field, 0);
        Record[at - 1] = 0;
      }
      if (Field.GetDataType() == btCurrency)
        StoreAs<std::int64_t>(&Record[at], CurrencyFromText(*Text));
      else if (Field.GetDataType() == btBCD)
        BCDFromText(*Text, &Record[at], Field.GetSize(), Field.GetDecimals());
      else
        StoreAs<std::uint64_t>(&Record[at], TimeStampFromText(*Text));
      return std::nullopt;
    }
    default:
      // NativeFrom needs the zeros: it writes only the bytes of the value and adds no terminator
      // to a text.
      alignas(8) std::uint8_t native[kNativeSize] = {};
      NativeFrom(Field, *Text, native);
      WriteFieldValue(Field, Record, native, PlainConverter());
      return std::nullopt;
  }
}

void AppendBlobData(std::vector<std::uint8_t>& Record, std::size_t FixedLength,
                    const std::vector<BlobValue>& Blobs) {
  // Drops BLOB data left from before, or fills a shorter record with zeros. Every descriptor must
  // lie within FixedLength.
  Record.resize(FixedLength);
  for (const BlobValue& blob : Blobs) {
    // Taken anew for each BLOB, because the insert below may move the record's storage and leave
    // an older pointer dangling.
    std::uint8_t* descriptor = &Record[blob.Field->GetOffset()];
    protocol::WriteU32(descriptor + kDescriptorLength, static_cast<std::uint32_t>(blob.Data.size()));
    // The size before the insert is where this BLOB's data will start. With a fixed length of 100,
    // BLOBs of 10 and 5 bytes get the offsets 100 and 110, and the record ends at 115.
    protocol::WriteU32(descriptor + kDescriptorOffset, static_cast<std::uint32_t>(Record.size()));
    Record.insert(Record.end(), blob.Data.begin(), blob.Data.end());
  }
}

std::string BlobDataOf(const TBTRVField& Field, std::span<const std::uint8_t> Whole) {
  CheckInside(Field, Whole.size());
  std::uint32_t length = protocol::ReadU32(&Whole[Field.GetOffset() + kDescriptorLength]);
  std::uint32_t offset = protocol::ReadU32(&Whole[Field.GetOffset() + kDescriptorOffset]);
  // Tested before the bounds, so the offset of an empty BLOB does not matter.
  if (length == 0) return {};
  // Added in 64 bits, since two 32-bit values could wrap around and pass the test. Data ending
  // exactly at the record's end is accepted.
  if (std::uint64_t{offset} + length > Whole.size())
    throw Exception(fmt::format("BLOB field {} points past the record ({} bytes at {}, record of {})",
                                Field.GetFieldName(), length, offset, Whole.size()));
  return std::string(reinterpret_cast<const char*>(&Whole[offset]), length);
}

// ---- binary text forms --------------------------------------------------------------------

std::string Base64Encode(std::string_view Data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((Data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < Data.size(); i += 3) {
    // Three bytes are gathered into 24 bits and cut into four groups of 6. A lone "A" (0x41) gives
    // 0x410000, whose first two groups are both 16, hence "QQ==".
    std::uint32_t n = static_cast<std::uint8_t>(Data[i]) << 16;
    if (i + 1 < Data.size()) n |= static_cast<std::uint8_t>(Data[i + 1]) << 8;
    if (i + 2 < Data.size()) n |= static_cast<std::uint8_t>(Data[i + 2]);
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    // A missing second or third byte is shown by "=", while the bits it would have filled stay
    // zero.
    out.push_back(i + 1 < Data.size() ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back(i + 2 < Data.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

std::string Base64Decode(std::string_view Text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t i = 0;
  // Stops at the first "="; the loop further down then allows nothing but "=" to the end. The
  // number of "=" is not checked, so "QQ" decodes like "QQ==".
  for (; i < Text.size() && Text[i] != '='; ++i) {
    int v = value(Text[i]);
    // Blanks and line breaks are refused too. The message quotes at most 20 characters, to stay
    // short for large data.
    if (v < 0) throw Exception("'" + std::string(Text.substr(0, 20)) + "' is not base64");
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    // Four characters make 24 bits, that is three whole bytes; starting again from zero keeps bits
    // from overflowing.
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  for (; i < Text.size(); ++i)
    if (Text[i] != '=') throw Exception("'" + std::string(Text.substr(0, 20)) + "' is not base64");
  // One character left over carries only 6 bits, too few for a byte.
  if (count == 1) throw Exception("'" + std::string(Text.substr(0, 20)) + "' is not base64");
  // Two characters hold 12 bits: 8 of data and 4 to discard. For "QQ" that is 1040 >> 4 = 65, the
  // letter "A".
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count == 3) {
    // Three characters hold 18 bits: two bytes and 2 bits to discard.
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

std::string HexEncode(std::string_view Data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(Data.size() * 2);
  for (char c : Data) {
    // The cast matters where char is signed: a byte above 127 would otherwise give a negative
    // index.
    out.push_back(kDigits[static_cast<std::uint8_t>(c) >> 4]);
    out.push_back(kDigits[static_cast<std::uint8_t>(c) & 15]);
  }
  return out;
}

std::string HexDecode(std::string_view Text) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Two digits make a byte, so an odd length is refused before anything is decoded; the loop can
  // then read i + 1 without a test.
  if (Text.size() % 2 != 0) throw Exception("'" + std::string(Text.substr(0, 20)) + "' is not hex");
  std::string out;
  for (std::size_t i = 0; i < Text.size(); i += 2) {
    // The first digit of a pair is the high half: "4a" gives 4 << 4 | 10 = 74. Digits of either
    // case are accepted.
    int hi = value(Text[i]), lo = value(Text[i + 1]);
    if (hi < 0 || lo < 0) throw Exception("'" + std::string(Text.substr(0, 20)) + "' is not hex");
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace btrv::tool
