// The engine call layer: every request the library makes of the record manager.
//
// The engine is the client library WBTRV32 ("libWBTRV32.so", found by the ordinary
// dynamic-library search: the RUNPATH of the object making the call, then the system's
// folders). It is loaded by the first BTRV or BTRVID call, not before, and stays loaded
// until UnloadEngineLibrary() or the end of the process. Any library exporting the three
// entry points below can stand in for it: when the environment variable
// BTRV_ENGINE_LIBRARY names a library (a path, or a name for the ordinary search), that
// one is loaded instead, and only that one.
//
// Statuses: BTRV and BTRVID return the engine's signed 16-bit status (0 = success) as it
// comes, and add two of their own:
//   20  the engine library could not be loaded (the load is tried again on every call),
//       or it lacks the entry point that the call needs
//    1  the position block, data buffer or key buffer is missing (no engine call)
// Nothing here raises; callers turn statuses into exceptions.
//
// Thread-safety: none. The lazy load and the entry-point variables are unguarded, so
// the first call must not race with another.
#pragma once

#include <cstdint>

#include "engine/export.h"
#include "engine/protocol.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

// The engine's entry points, with C linkage as the engine exports them. The key length
// is the size of the key buffer; the key number is the low byte of the caller's key
// number, signed. *DataLength is the data buffer's size on entry and the length the
// engine reports on return.
extern "C" {
using TBtrCallProc = std::int16_t (*)(std::uint16_t Operation, void* PositionBlock,
                                      void* DataBuffer, std::uint32_t* DataLength, void* KeyBuffer,
                                      std::uint8_t KeyLength, std::int8_t KeyNumber);
using TBtrCallIDProc = std::int16_t (*)(std::uint16_t Operation, void* PositionBlock,
                                        void* DataBuffer, std::uint32_t* DataLength,
                                        void* KeyBuffer, std::uint8_t KeyLength,
                                        std::int8_t KeyNumber, void* ClientID);
// The callback registration entry point (Action 1 registers Callback with UserData, 2
// unregisters; the previous ones come back through the two out-pointers). The library
// never calls it; it is offered to applications.
using TBtrCallbackFunc = std::int16_t (*)(void* UserData);
using TBtrCallbackProc = std::int16_t (*)(std::uint16_t Action, std::uint16_t Option,
                                          TBtrCallbackFunc Callback, TBtrCallbackFunc* Previous,
                                          void* UserData, void** PreviousUserData);
}

// Filled when the engine library is loaded (looked up in the order BTRCALLBACK,
// BTRCALL, BTRCALLID); nullptr before, after unloading, and for an entry point the
// library does not export.
extern TBtrCallbackProc BTRCALLBACK;
extern TBtrCallProc BTRCALL;
extern TBtrCallIDProc BTRCALLID;

// Every key buffer is offered to the engine with this length, whatever the key.
inline constexpr std::uint8_t BTRVKeyBufferLength = protocol::kKeyBufferSize;

// Status of a call that could not reach the engine: library missing or not loadable.
inline constexpr std::int16_t BTRVStatusEngineNotLoaded = protocol::kStatusEngineNotLoaded;
// Status of a call without a position block, data buffer or key buffer.
inline constexpr std::int16_t BTRVStatusMissingBuffer = protocol::kStatusMissingBuffer;

// Sends Operation to the engine through BTRCALL.
//
// Operation carries the lock bias. PositionBlock (128 bytes), DataBuffer and KeyBuffer
// (255 bytes) must be non-null, else 1 is returned and DataLength is left alone.
// DataLength goes to the engine zero-extended to 32 bits; on return it holds the low 16
// bits of the length the engine reported, whatever the status. Only the low byte of
// KeyNumber reaches the engine, as a signed 8-bit value (-1 stays -1).
std::int16_t BTRV(std::uint16_t Operation, void* PositionBlock, void* DataBuffer,
                  std::uint16_t& DataLength, void* KeyBuffer, std::int16_t KeyNumber);

// As BTRV, through BTRCALLID, passing ClientID (the database's 16-byte client
// identification) through unchanged and untested.
std::int16_t BTRVID(std::uint16_t Operation, void* PositionBlock, void* DataBuffer,
                    std::uint16_t& DataLength, void* KeyBuffer, std::int16_t KeyNumber,
                    void* ClientID);

// Releases the engine library if it is loaded and empties the entry-point variables;
// the next call loads it afresh. Run automatically when the process ends, after the
// other finalisation of the library (which may still send the engine's Stop).
void UnloadEngineLibrary();

}  // namespace btrv

BTRV_PUBLIC_END
