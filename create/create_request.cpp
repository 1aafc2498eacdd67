/*
 * Prepares what the engine's Create call takes: the page size, the request buffer and the key
 * buffer with the file name. BuildCreateRequest sizes its buffer once from the segment and ACS
 * counts, writes the file description, then hands a moving pointer through WriteKeySpecs and
 * ReadACSBlocks. Neither of those checks bounds, so the size formula must stay in step with what
 * they write. CreatePageSize is a separate step, whose result comes back in as PageSize.
 */
#include "create/create_request.h"

#include <algorithm>
#include <cstring>

#include "create/file_layout.h"
#include "create/page_size.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "schema/btrv_fields.h"
#include "schema/btrv_index.h"

namespace btrv {
namespace {

constexpr int kMaxEngineLength = 0xFFFF;

int RecordLengthOf(const TBTRVFields& Fields) {
  int length = 0;
  for (int i = 0; i < Fields.GetCount(); ++i) {
    const TBTRVField* field = Fields.GetItem(i);
    // The furthest field end counts, not the sum of the sizes, so gaps and overlaps are allowed: 4
    // bytes at offset 0 and 8 bytes at offset 10 give 18.
    length = std::max(length, field->GetOffset() + field->GetSize());
  }
  // Checked while still an int, since the caller's cast to 16 bits would turn 65536 into 0.
  if (length > kMaxEngineLength)
    throw Exception("Record length " + std::to_string(length) + " exceeds 65535 bytes");
  return length;
}

uint8_t* WriteKeySpecs(const TBTRVFields& Fields, const TBTRVIndexes& Indexes, uint8_t* Out) {
  for (int i = 0; i < Indexes.GetCount(); ++i) {
    const TBTRVIndex* index = Indexes.GetItem(i);
    const TBTRVSegments* segments = index->GetSegments();
    for (int s = 0; s < segments->GetCount(); ++s) {
      const TBTRVSegment* segment = segments->GetItem(s);
      const TBTRVField* field = Fields.FieldByName(segment->GetField());
      TKeySpec spec;
      spec.Position = static_cast<uint16_t>(field->GetOffset() + 1);
      spec.Length = field->GetSize();
      spec.Flags = segment->GetFlags().Word();
      spec.ExtendedType =
          static_cast<uint8_t>(BTRVDataTypeToBTRVExtendedType[field->GetDataType()] & 0xFF);
      spec.NullValue = segment->GetNullValue();
      spec.KeyNumber = 0;
      spec.ACS = index->GetACS();
      spec.Write(Out);
      Out += key_spec::kSize;
    }
  }
  return Out;
}

void ReadACSBlocks(const TACS& ACS, uint8_t* Out) {
  for (int i = 0; i < ACS.GetCount(); ++i) {
    TFileStream file(ACS.GetItem(i)->GetFileName(), fmOpenRead);
    int32_t done = 0;
    // One Read may deliver less than was asked, so it repeats until the block is full or the file
    // ends. Bytes not reached keep the 0 the buffer was created with.
    while (done < kACSBlockSize) {
      const int32_t got = file.Read(Out + done, kACSBlockSize - done);
      if (got <= 0) break;
      done += got;
    }
    // A short file still takes up a whole block, which keeps the next one at its place.
    Out += kACSBlockSize;
  }
}

}  // namespace

uint16_t CreatePageSize(const TBTRVFields& Fields, const TBTRVIndexes& Indexes,
                        TBTIFileFlags FileFlags, bool ForcePageSize, uint16_t PageSize) {
  if (ForcePageSize) return PageSize;
  return TPageSizeSelection(RecordShapeOf(Fields, Indexes), FileFlags).Select().PageSize;
}

std::vector<uint8_t> BuildCreateRequest(const TBTRVFields& Fields, const TBTRVIndexes& Indexes,
                                        const TACS& ACS, TBTIFileFlags FileFlags,
                                        int BlobFieldCount, uint16_t PageSize) {
  // Two segments and one ACS give 16 + 2 * 16 + 265 = 313 bytes.
  const long size = file_spec::kSize + long{key_spec::kSize} * Indexes.NumberOfSegments() +
                    long{kACSBlockSize} * ACS.GetCount();
  if (size > kMaxEngineLength)
    throw Exception("Create request of " + std::to_string(size) + " bytes exceeds 65535 bytes");
  std::vector<uint8_t> request(static_cast<size_t>(size), 0);
  TFileSpec spec;
  spec.RecordLength = static_cast<uint16_t>(RecordLengthOf(Fields));
  spec.PageSize = PageSize;
  spec.KeyCount = static_cast<uint16_t>(Indexes.GetCount());
  if (BlobFieldCount > 0) FileFlags.Include(VarRecs);
  spec.FileFlags = FileFlags.Word();
  spec.Write(request.data());
  uint8_t* blocks = WriteKeySpecs(Fields, Indexes, request.data() + file_spec::kSize);
  ReadACSBlocks(ACS, blocks);
  return request;
}

TFileNameKeyBuffer FileNameKeyBuffer(const std::string& FileName) {
  if (FileName.size() > kMaxFileNameLength)
    throw Exception("TableName can be up to 80 characters long including terminator.");
  TFileNameKeyBuffer buffer{};
  std::memcpy(buffer.data(), FileName.data(), FileName.size());
  return buffer;
}

void CheckDesignFileFlags(TBTIFileFlags Current, TBTIFileFlags Value, bool Active,
                          int BlobFieldCount, int IndexCount) {
  if (Active) throw Exception("Cannot set file flags on open dataset");
  // Only a change of VarRecs is refused; a Value that repeats the current state passes even
  // without BLOB fields.
  if (Value.Contains(VarRecs) != Current.Contains(VarRecs) && BlobFieldCount == 0)
    throw Exception("Cannot set VarRecs flag maunally");
  if (Value.Contains(FKeyOnly) && IndexCount != 1)
    throw Exception("Cannot set KeyOnly flag if number of indexes is not 1");
}

}  // namespace btrv
