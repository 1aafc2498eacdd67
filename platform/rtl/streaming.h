// Text streaming of components: the form-file format.
//
//   object Table1: TBTRVTable
//     TableName = 'CUSTOMER.DAT'
//     ReadOnly = True
//     Options = [opA, opB]
//     Database = Database1
//     BTRVFields = <
//       item
//         FieldName = 'ID'
//         DataType = btInteger
//       end
//       item
//         FieldName = 'NAME'
//       end>
//     Lines = (
//       'first'
//       'second')
//     object Child1: TChild
//       Tag = 3
//     end
//   end
//
// Values: integers in decimal; floats with '.' and no thousands separator, whatever
// FormatSettings says; strings in single quotes with quotes doubled, characters
// below ' ' and 127 and above written as #nn between quoted runs ('a'#9'b');
// enumeration and Boolean values by name; sets as [a, b]; component references by
// name: the root's own name, an owned component's name, or Owner.Name for a
// component owned further down; nil for a cleared reference. Collections between
// < and >, one item ... end per item; string lists between ( and ); other owned
// sub-objects as dotted names (Font.Size = 8). Indentation is two blanks per level
// and not significant when reading; lines may end in "\n" or "\r\n".
//
// Writing: the root component, then every component it owns (and theirs, nested),
// each with its published properties in declaration order, skipping values equal to
// their defaults and properties whose Stored predicate answers false; empty
// collections and string lists are skipped; events are not written. The components
// are in csWriting while they are written.
//
// Reading into an existing root: csLoading and csReading are set on the root and on
// each component as it is read; property values are applied in the order of the text;
// an "object" block names either a component the parent already owns (created by its
// constructor) or a registered class, created with the parent as owner. Component
// references are resolved after the whole text has been read, by name within the
// root (dotted names down the ownership chain), then through the global finder when
// one is set. Then csReading is cleared and Loaded() is called on every component
// read, in reading order (the root first), which clears csLoading.
//
// Errors raise EReadError "Line <n>: <what>", for example "Property Foo does not
// exist", "Class TFoo not found", "Invalid property value", an unresolved reference,
// or "Error reading <Component>.<Property>: <setter's message>". On an error the
// components created by the read are freed, the states are cleared and Loaded is not
// called; values already applied to existing components stay.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/classes.h"
#include "platform/rtl/streams.h"

namespace btrv::rtl {

// Writes Instance (the root) and what it owns, in the text format above.
void WriteComponent(TStream& Stream, TComponent* Instance);
std::string ComponentToString(TComponent* Instance);

// Reads a root object block into Instance (its class must match the block's class or
// derive from it; the block's name becomes Instance's name unless it is empty).
void ReadComponent(TStream& Stream, TComponent* Instance);
void StringToComponent(const std::string& Text, TComponent* Instance);
// Reads a root object block into a new component of the block's registered class,
// owned by Owner, and returns it (owned by Owner; by the caller when Owner is nullptr).
TComponent* CreateComponentFromString(const std::string& Text, TComponent* Owner);

// Resolves a component reference that names no component inside the root being
// read (another form's component, a global component): returns it or nullptr.
using TFindGlobalComponent = std::function<TComponent*(const std::string& Name)>;
void SetFindGlobalComponent(TFindGlobalComponent Finder);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
