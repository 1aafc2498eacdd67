// What the table's units share beyond the engine protocol (engine/protocol.h).
// Layer-private: the table's own units include it; applications do not.
#pragma once

namespace btrv::table_engine {

// Raises the key builders' refusal of a segment type that has no key form
// (btReal48, btBit, btBLOB, btMemo): the message names the type's ordinal.
[[noreturn]] void RaiseUnsupportedKeyType(int Type);

}  // namespace btrv::table_engine
