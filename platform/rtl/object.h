// The root of the object model.
//
// Every class of the library and of its platform layers that takes part in the
// framework's object model (components, collections, datasets, fields, streams)
// derives from TObject. Objects are owned through ordinary C++ means (members,
// std::unique_ptr, or a TComponent owner); TObject itself owns nothing.
#pragma once

#include <functional>
#include <string>

namespace btrv::rtl {

class TObject {
 public:
  TObject() = default;
  virtual ~TObject();

  // The class name shown in messages and display names ("TCollectionItem", ...). Each
  // class that should be named overrides it; the base answers "TObject".
  virtual std::string ClassName() const;

  // True when this object's class is exactly, or derives from, the class of the
  // template argument.
  template <typename T>
  bool InheritsFrom() const {
    return dynamic_cast<const T*>(this) != nullptr;
  }
};

// The framework's plain event: the object that fires it is passed as Sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
