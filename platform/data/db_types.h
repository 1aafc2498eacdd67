// Enumerations, option sets and small types of the dataset framework.
//
// Ordinals follow the framework's declarations, so a value stored as a number (a
// bookmark flag byte in a record buffer, a streamed property) means the same thing
// as in the framework. The generation built with BTRV_NO_LARGEINT keeps ftLargeint
// in the enumeration (ordinals stay stable) but has no field class for it; see
// fields.h for how that generation maps it.
#pragma once

#include <string>

#include "platform/rtl/classes.h"

namespace btrv::data {

// Option sets are the run-time library's sets of enumeration values (member n = bit n).
template <typename E>
using OptionSet = rtl::EnumSet<E>;

enum TDataSetState {
  dsInactive = 0,
  dsBrowse = 1,
  dsEdit = 2,
  dsInsert = 3,
  dsSetKey = 4,
  dsCalcFields = 5,
  dsFilter = 6,
  dsNewValue = 7,
  dsOldValue = 8,
  dsCurValue = 9,
  dsBlockRead = 10,
  dsInternalCalc = 11,
  dsOpening = 12,
};

enum TFieldType {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

// Record fetch direction asked of GetRecord.
enum TGetMode { gmCurrent = 0, gmNext = 1, gmPrior = 2 };

enum TGetResult { grOK = 0, grBOF = 1, grEOF = 2, grError = 3 };

// What a dataset answers when a text field asks for its text without a copy: it cannot
// (the field reads the native buffer instead), the field is null, or here is the text.
enum class TFieldTextRead { tfUnavailable, tfNull, tfText };

// Where a record buffer stands: on a record, on a crack before the first or after the
// last record, or on a record being inserted.
enum TBookmarkFlag { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum TDataEvent {
  deFieldChange = 0,
  deRecordChange = 1,
  deDataSetChange = 2,
  deDataSetScroll = 3,
  deLayoutChange = 4,
  deUpdateRecord = 5,
  deUpdateState = 6,
  deCheckBrowseMode = 7,
  dePropertyChange = 8,
  deFieldListChange = 9,
  deFocusControl = 10,
  deParentScroll = 11,
};

enum TResyncModeItem { rmExact = 0, rmCenter = 1 };
using TResyncMode = OptionSet<TResyncModeItem>;

enum TLocateOption { loCaseInsensitive = 0, loPartialKey = 1 };
using TLocateOptions = OptionSet<TLocateOption>;

enum TFilterOption { foCaseInsensitive = 0, foNoPartialCompare = 1 };
using TFilterOptions = OptionSet<TFilterOption>;

enum TBlobStreamMode { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

enum TFieldKind { fkData = 0, fkCalculated = 1, fkLookup = 2, fkInternalCalc = 3 };

enum TUpdateStatus { usUnmodified = 0, usModified = 1, usInserted = 2, usDeleted = 3 };

// Answer of an OnPostError/OnEditError/OnDeleteError handler.
enum TDataAction { daFail = 0, daAbort = 1, daRetry = 2 };

enum TFieldAttribute {
  faHiddenCol = 0,
  faReadonly = 1,
  faRequired = 2,
  faLink = 3,
  faUnNamed = 4,
  faFixed = 5,
};
using TFieldAttributes = OptionSet<TFieldAttribute>;

enum TIndexOption {
  ixPrimary = 0,
  ixUnique = 1,
  ixDescending = 2,
  ixCaseInsensitive = 3,
  ixExpression = 4,
  ixNonMaintained = 5,
};
using TIndexOptions = OptionSet<TIndexOption>;

// A record buffer: a plain byte block allocated by the dataset's AllocRecordBuffer.
using TRecordBuffer = char*;
// A bookmark handed out by GetBookmark: an owned copy of BookmarkSize bytes.
using TBookmark = void*;
// The bookmark of the active record as bytes (the framework's Bookmark property).
using TBookmarkStr = std::string;

}  // namespace btrv::data

namespace btrv {
using namespace data;
}
