#include "platform/rtl/object.h"

namespace btrv::rtl {

// Defined out of line so the class's virtual table lives in one object file.
TObject::~TObject() = default;

std::string TObject::ClassName() const {
  return "TObject";
}

}  // namespace btrv::rtl
