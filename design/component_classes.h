// The published properties of the two components, as the designer needs them.
//
// The designer lists and edits a component through the published-property registry, so
// TBTRVTable and TBTRVDatabase must be registered classes before they can go on the
// palette. Their own units may register them; where they have not, the design layer
// publishes them itself, with the properties of each component in declaration order.
#pragma once

namespace btrv {

// Registers TBTRVDatabase and TBTRVTable (and the enumeration and set types of their
// properties) unless they are registered already. Call it at run time, after static
// initialisation, so that a unit's own registration is seen and kept.
void PublishComponentClasses();

}  // namespace btrv
