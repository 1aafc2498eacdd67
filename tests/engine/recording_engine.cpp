/*
 * Answers engine calls from a script and remembers them, so that a test can see what the call
 * layer passed on. Both call entry points go through Record, which fills the state below; the
 * Recording functions read, script and clear that state from the test's side. A script stays in
 * force for every later call until it is replaced or reset.
 */
#include "tests/engine/recording_engine.h"

#define RECORDING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

RecordedCall last_call{};
int call_count = 0;
std::int16_t scripted_status = 0;
std::uint32_t scripted_length = 0;
bool scripted_report_length = false;

std::int16_t Record(int entry, std::uint16_t op, void* pos, void* data, std::uint32_t* length,
                    void* key, std::uint8_t key_length, std::int8_t key_number, void* client) {
  // The incoming *length must be stored before the script may overwrite it, so length must not be
  // null. Buffers are kept as pointers, not copied: their contents can be read later only while
  // the caller's memory lives.
  last_call = RecordedCall{entry, op, pos, data, *length, key, key_length, key_number, client};
  ++call_count;
  if (scripted_report_length) *length = scripted_length;
  return scripted_status;
}

}  // namespace

RECORDING_EXPORT std::int16_t BTRCALL(std::uint16_t op, void* pos, void* data,
                                      std::uint32_t* length, void* key, std::uint8_t key_length,
                                      std::int8_t key_number) {
  return Record(kBtrCall, op, pos, data, length, key, key_length, key_number, nullptr);
}

#ifndef RECORDING_WITHOUT_CALLID
RECORDING_EXPORT std::int16_t BTRCALLID(std::uint16_t op, void* pos, void* data,
                                        std::uint32_t* length, void* key, std::uint8_t key_length,
                                        std::int8_t key_number, void* client) {
  return Record(kBtrCallID, op, pos, data, length, key, key_length, key_number, client);
}
#endif

RECORDING_EXPORT std::int16_t BTRCALLBACK(std::uint16_t, std::uint16_t, void*, void*, void*,
                                          void*) {
  // A callback registration bypasses Record: it is counted, but its arguments are dropped and the
  // scripted status does not apply.
  last_call = RecordedCall{};
  last_call.entry = kBtrCallback;
  ++call_count;
  return 0;
}

RECORDING_EXPORT const RecordedCall* RecordingLastCall() {
  return &last_call;
}

RECORDING_EXPORT int RecordingCallCount() {
  return call_count;
}

RECORDING_EXPORT void RecordingScript(std::int16_t status, std::uint32_t length,
                                      bool report_length) {
  scripted_status = status;
  scripted_length = length;
  scripted_report_length = report_length;
}

RECORDING_EXPORT void RecordingReset() {
  last_call = RecordedCall{};
  call_count = 0;
  RecordingScript(0, 0, false);
}
