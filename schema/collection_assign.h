// The Assign and AssignTo rules that every schema collection and item shares.
// Private to the schema layer.
#pragma once

#include "platform/rtl/classes.h"

namespace btrv::schema_detail {

// Clears Target and gives it a copy of each item of Source in order (Target.Add(),
// then the new item's Assign), inside one update.
template <typename Collection>
void CopyItems(Collection& Target, const Collection& Source) {
  Target.BeginUpdate();
  try {
    Target.Clear();
    for (int i = 0; i < Source.GetCount(); ++i) Target.Add()->Assign(Source.GetItem(i));
  } catch (...) {
    Target.EndUpdate();
    throw;
  }
  Target.EndUpdate();
}

// Assign of a collection: its own kind is copied item by item, anything else goes to
// Base. Assigning a collection to itself leaves it alone: clearing it first would
// empty the source.
template <typename Collection, typename Base>
void AssignCollection(Collection& Target, rtl::TPersistent* Source) {
  auto* source = dynamic_cast<Collection*>(Source);
  if (source == nullptr) {
    Target.Base::Assign(Source);
  } else if (source != &Target) {
    CopyItems(Target, *source);
  }
}

// AssignTo of a class that copies only its own kind: Dest->Assign(Self), anything
// else goes to Base.
template <typename T, typename Base>
void AssignToSame(T& Self, rtl::TPersistent* Dest) {
  if (auto* dest = dynamic_cast<T*>(Dest)) {
    dest->Assign(&Self);
  } else {
    Self.Base::AssignTo(Dest);
  }
}

}  // namespace btrv::schema_detail
