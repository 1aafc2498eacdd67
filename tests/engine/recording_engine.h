// The recording engine: a stand-in engine library for the call layer's tests.
//
// It exports the engine's entry points BTRCALL, BTRCALLID (left out when built with
// RECORDING_WITHOUT_CALLID) and BTRCALLBACK, remembers the arguments of the last call,
// and answers with a scripted status and, if scripted, a reported data length. Tests
// reach the functions below with dlsym on the loaded library, never by linking it, so
// the call layer's own loading is what brings it in.
#pragma once

#include <cstdint>

extern "C" {

enum RecordedEntry { kNoCall = 0, kBtrCall = 1, kBtrCallID = 2, kBtrCallback = 3 };

struct RecordedCall {
  int entry;  // RecordedEntry
  std::uint16_t operation;
  void* position_block;
  void* data_buffer;
  std::uint32_t data_length_in;  // *DataLength as the engine found it
  void* key_buffer;
  std::uint8_t key_length;
  std::int8_t key_number;
  void* client_id;
};

// The last call, and the number of calls since the last RecordingReset.
using RecordingLastCallProc = const RecordedCall* (*)();
using RecordingCallCountProc = int (*)();
// The status that the next calls return, and the data length they report
// (report_length false: *DataLength is left as the caller passed it).
using RecordingScriptProc = void (*)(std::int16_t status, std::uint32_t length, bool report_length);
// Forgets the calls and the script (status 0, length untouched).
using RecordingResetProc = void (*)();
}
