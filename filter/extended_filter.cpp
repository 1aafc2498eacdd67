/*
 * Turns the text of a flat filter into the byte buffer the engine reads for its extended
 * operations. The text is first parsed into a list of terms, each holding a field name, comparison
 * code, constant and connector; a second pass over that list sizes the buffer and encodes it.
 * Setting a text only stores it and empties the builder, and the work happens when the buffer or
 * its size is asked for. The terms and the buffer are released together, so a held buffer always
 * belongs to the terms in the list.
 */
#include "filter/extended_filter.h"

#include <algorithm>
#include <cstring>

#include "filter/extended_buffer.h"
#include "filter/filter_tokenizer.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_format.h"
#include "platform/rtl/text.h"
#include "schema/btrv_fields.h"
#include "schema/btrv_index.h"

namespace btrv {

namespace eb = extended_buffer;
namespace px = protocol::extended;

TExtendedFilter::TExtendedFilter(TFilterTable* DataSet) : dataset_(DataSet) {}

TExtendedFilter::~TExtendedFilter() {
  ClearFilter();
}

void TExtendedFilter::SetFilter(const std::string& Value) {
  filter_text_ = Value;
  ClearFilter();
}

void TExtendedFilter::ClearFilter() {
  // A buffer is stored only after at least one term was parsed, so without terms there is none to
  // release.
  if (!GetIsEmpty()) FreeFilterBuffer();
  // The list holds plain pointers, so the terms are deleted here before Clear drops the entries.
  for (int i = terms_.GetCount() - 1; i >= 0; --i) delete terms_.GetObjects(i);
  terms_.Clear();
}

void TExtendedFilter::FreeFilterBuffer() {
  buffer_.reset();
  buffer_size_ = 0;
}

void TExtendedFilter::SetNumRecs(std::int32_t Value) {
  num_recs_ = std::max(Value, 1);
}

const void* TExtendedFilter::GetFilterBuffer() {
  // Terms without a buffer are what a failed build leaves: build again, so the caller
  // meets the error rather than an empty buffer.
  if (GetIsEmpty() || (!buffer_ && !filter_text_.empty())) BuildFilter();
  return buffer_.get();
}

std::uint16_t TExtendedFilter::GetFilterBufferSize() {
  // Called for its side effect: the size is 0 until a build has succeeded.
  GetFilterBuffer();
  return buffer_size_;
}

void TExtendedFilter::BuildFilter() {
  // Also drops terms left by a failed build, which the new parse would otherwise append to.
  ClearFilter();
  if (filter_text_.empty()) return;
  parser_ = std::make_unique<TdsFilterParser>(filter_text_.c_str());
  try {
    Expression();
  } catch (...) {
    parser_.reset();
    throw;
  }
  parser_.reset();
  BuildFilterBuffer();
}

// ---- Parsing --------------------------------------------------------------------------

TBTRVExpression* TExtendedFilter::LastTerm() const {
  // Needs at least one term in the list; Expression calls it only after Term has added one.
  return static_cast<TBTRVExpression*>(terms_.GetObjects(terms_.GetCount() - 1));
}

void TExtendedFilter::TableError(const std::string& Message) const {
  throw rtl::Exception((dataset_ ? dataset_->FilterTableName() : std::string()) + ": " + Message);
}

void TExtendedFilter::Expression() {
  Term();
  for (;;) {
    parser_->NextToken();
    const std::uint8_t Kind = parser_->GetTokenKind();
    if (Kind == tkEnd) break;
    if (Kind != tkKeyword)
      throw rtl::Exception("Unexpected token '" + parser_->GetTokenText() + " '");
    const bool Or = rtl::UpperCase(parser_->GetTokenText()) == "OR";
    // A connector belongs to the term before it, so it is set before Term appends the next one. "A
    // = 1 or B = 2 and C = 3" leaves the connectors 2, 1, 0.
    LastTerm()->Connector = Or ? kConnectorOr : kConnectorAnd;
    Term();
  }
  LastTerm()->Connector = kConnectorLast;
}

void TExtendedFilter::Term() {
  parser_->NextToken();
  if (parser_->GetTokenKind() != tkName)
    throw rtl::Exception("Unexpected token '" + parser_->GetTokenText() + " '");
  const std::string Name = parser_->GetTokenText();
  if (!dataset_ || !dataset_->FilterHasField(Name)) TableError("Field '" + Name + "' not found.");
  auto Term = std::make_unique<TBTRVExpression>();
  Term->FieldName = Name;
  parser_->NextToken();
  if (parser_->GetTokenKind() != tkOperator)
    TableError("Compare operator expected but '" + parser_->GetTokenText() + " ' found.");
  Term->Op = parser_->GetTokenText()[0];
  parser_->NextToken();
  Term->Value = ReadConstant();
  // The list takes ownership only once AddObject has returned; until then the unique_ptr frees the
  // term if anything raises.
  terms_.AddObject("", Term.get());
  Term.release();
}

rtl::Variant TExtendedFilter::ReadConstant() {
  const std::string& Text = parser_->GetTokenText();
  switch (parser_->GetTokenKind()) {
    case tkString:
      return rtl::Variant(Text);
    case tkNumber: {
      // Whole numbers stay exact for 64-bit fields; a double holds 53 bits.
      std::int64_t Whole;
      if (rtl::TryStrToInt64(Text, Whole)) return rtl::Variant(Whole);
      // Reached by a number with a fraction, such as 1.5, or one beyond the 64-bit range.
      return rtl::Variant(rtl::StrToFloat(Text));
    }
    case tkDate:
      return rtl::Variant(rtl::StrToDateTime(Text));
    default:
      TableError("String, number or date expected but '" + Text + " ' found.");
  }
}

// ---- Building -------------------------------------------------------------------------

std::uint16_t TExtendedFilter::CalcBufferSize() const {
  // Upper bound with every term at full length: fields of Size 4 and 10 give 8 + 8 + (7 + 4) + (7
  // + 10) = 44.
  std::size_t Size = px::kHeaderSize + px::kExtractorSize;
  for (int i = 0; i < terms_.GetCount(); ++i) {
    const auto* Term = static_cast<const TBTRVExpression*>(terms_.GetObjects(i));
    Size += eb::MaxTermSize(*dataset_->FilterFields().FieldByName(Term->FieldName));
  }
  // The buffer length is a 16-bit word: a longer filter cannot be described to the
  // engine at all.
  if (Size > px::kMaxBufferSize)
    throw rtl::Exception("Extended filter too long: its buffer would take " + std::to_string(Size) +
                         " bytes, at most 65535.");
  return static_cast<std::uint16_t>(Size);
}

bool TExtendedFilter::HasSegmentWith(const std::string& Name,
                                     std::initializer_list<TBTIIndexFlag> Flags) const {
  const TBTRVIndexes& Indexes = dataset_->FilterIndexes();
  for (int i = 0; i < Indexes.GetCount(); ++i) {
    const TBTRVSegments& Segments = *Indexes.GetItem(i)->GetSegments();
    for (int s = 0; s < Segments.GetCount(); ++s) {
      const TBTRVSegment& Segment = *Segments.GetItem(s);
      // The match is exact, so BuildFilterBuffer passes the definition's own name, not the
      // spelling in the filter text.
      if (Segment.GetField() != Name) continue;
      for (TBTIIndexFlag Flag : Flags)
        if (Segment.GetFlags().Contains(Flag)) return true;
    }
  }
  return false;
}

bool TExtendedFilter::HasAlternateSegment(const std::string& Name) const {
  return HasSegmentWith(Name, {BAlternate});
}

void TExtendedFilter::BuildFilterBuffer() {
  const std::uint16_t Size = CalcBufferSize();
  auto Buffer = std::make_unique<std::uint8_t[]>(Size);  // zero-filled
  std::uint8_t* Out = Buffer.get();
  std::size_t Length = Size;
  std::memcpy(Out + px::kHeaderSignature, px::kSignatureGet, px::kSignatureSize);
  protocol::WriteU16(Out + px::kHeaderMaxReject, 0);
  // The cast loses nothing: a term takes at least 7 bytes, so the 65535-byte limit is passed long
  // before the count is.
  protocol::WriteU16(Out + px::kHeaderTermCount, static_cast<std::uint16_t>(terms_.GetCount()));

  std::size_t Pos = px::kHeaderSize;
  for (int i = 0; i < terms_.GetCount(); ++i) {
    const auto& Term = *static_cast<const TBTRVExpression*>(terms_.GetObjects(i));
    const TBTRVField& Field = *dataset_->FilterFields().FieldByName(Term.FieldName);
    const eb::TermContext Context{Field, case_insensitive_, no_partial_compare_,
                                  HasAlternateSegment(Field.GetFieldName()), on_convert_cp_};
    const std::size_t Used =
        eb::EncodeTerm(Context, Term.Op, Term.Value, Term.Connector, Out + Pos);
    // A term on a string field of Size 20 shortened to 3 bytes uses 10 of its 27, so the length
    // drops by 17 and the next term starts right after those 10.
    Length -= eb::MaxTermSize(Field) - Used;
    Pos += Used;
  }

  std::uint8_t* Extractor = Out + Pos;
  protocol::WriteU16(Extractor + px::kExtractorRecordCount,
                     static_cast<std::uint16_t>(std::min<std::int32_t>(num_recs_, 65535)));
  protocol::WriteU16(Extractor + px::kExtractorFieldCount, 1);
  protocol::WriteU16(Extractor + px::kExtractorFieldLength,
                     static_cast<std::uint16_t>(dataset_->FilterRecordSize()));
  protocol::WriteU16(Extractor + px::kExtractorFieldOffset, 0);
  // Written last because the final length is known only when every term is encoded.
  protocol::WriteU16(Out + px::kHeaderBufferLength, static_cast<std::uint16_t>(Length));

  // Stored only after all encoding succeeded, so an exception above leaves no half-built buffer.
  // The size kept is the allocated one, not the shortened length in the header.
  buffer_ = std::move(Buffer);
  buffer_size_ = Size;
}

}  // namespace btrv
