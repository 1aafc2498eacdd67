/* The embedded record manager: public C interface of libWBTRV32.so.
 *
 * Three entry points, C linkage, and one extra for checking files (BTRCHECK, below).
 * Every argument is treated as outside input: a null
 * pointer, a length that lies or a position block that is not ours gives a status,
 * never a crash. The engine never reads or writes beyond keyLen bytes of the key
 * buffer nor beyond *dataLen bytes of the data buffer; it writes *dataLen back with
 * the number of bytes it returned (or, for writes, leaves it as given).
 *
 *   BTRCALL    one default client per process.
 *   BTRCALLID  the client named by the 16-byte client identification that clientId
 *              points to (12 zero bytes, a 2-character application id, a 16-bit
 *              client id); a null clientId means the default client.
 *   BTRCALLBACK registers (non-null) or unregisters (null) an application callback;
 *              the engine stores it and never calls it.
 *
 * Thread-safety: any number of threads may call at once. Calls on one position block
 * are serialized by the engine; the caller keeps the block alive while it is open.
 *
 * The position block is 128 bytes owned by the caller. The engine keeps its handle in
 * it; bytes 41..44 (BTR_POSITION_OFFSET) hold the current record's position,
 * little-endian, after every successful positioning. Everything else in it is private.
 */
#ifndef WBTRV32_H
#define WBTRV32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BTR_POS_BLOCK_SIZE 128
#define BTR_POSITION_OFFSET 41
#define BTR_CLIENT_ID_SIZE 16
#define BTR_MAX_KEY_LEN 255
#define BTR_MAX_KEYS 119
#define BTR_OWNER_NAME_MAX 8

/* Operation codes. Gets and steps may carry a lock bias (BTR_BIAS_*); the get
 * operations 5..13 become Get Key operations with BTR_OP_GET_KEY added. */
enum {
  BTR_OP_OPEN = 0,
  BTR_OP_CLOSE = 1,
  BTR_OP_INSERT = 2,
  BTR_OP_UPDATE = 3,
  BTR_OP_DELETE = 4,
  BTR_OP_GET_EQUAL = 5,
  BTR_OP_GET_NEXT = 6,
  BTR_OP_GET_PREVIOUS = 7,
  BTR_OP_GET_GREATER = 8,
  BTR_OP_GET_GREATER_OR_EQUAL = 9,
  BTR_OP_GET_LESS = 10,
  BTR_OP_GET_LESS_OR_EQUAL = 11,
  BTR_OP_GET_FIRST = 12,
  BTR_OP_GET_LAST = 13,
  BTR_OP_CREATE = 14,
  BTR_OP_STAT = 15,
  BTR_OP_BEGIN_TRANSACTION = 19,
  BTR_OP_END_TRANSACTION = 20,
  BTR_OP_ABORT_TRANSACTION = 21,
  BTR_OP_GET_POSITION = 22,
  BTR_OP_GET_DIRECT = 23,
  BTR_OP_STEP_NEXT = 24,
  BTR_OP_STOP = 25,
  BTR_OP_VERSION = 26,
  BTR_OP_UNLOCK = 27,
  BTR_OP_RESET = 28,
  BTR_OP_SET_OWNER = 29,
  BTR_OP_CLEAR_OWNER = 30,
  BTR_OP_CREATE_INDEX = 31,      /* Create Supplemental Index */
  BTR_OP_DROP_INDEX = 32,
  BTR_OP_STEP_FIRST = 33,
  BTR_OP_STEP_LAST = 34,
  BTR_OP_STEP_PREVIOUS = 35,
  BTR_OP_GET_NEXT_EXTENDED = 36,
  BTR_OP_GET_PREVIOUS_EXTENDED = 37,
  BTR_OP_STEP_NEXT_EXTENDED = 38,
  BTR_OP_STEP_PREVIOUS_EXTENDED = 39,
  BTR_OP_GET_BY_PERCENTAGE = 44,
  BTR_OP_FIND_PERCENTAGE = 45,
  BTR_OP_UPDATE_CHUNK = 53,
  BTR_OP_GET_KEY = 50,           /* added to a get operation: key only, no data */
  BTR_OP_CONCURRENT = 1000       /* added to Begin Transaction */
};

/* Lock biases, added to get, step and Begin Transaction codes. */
enum {
  BTR_BIAS_SINGLE_WAIT = 100,
  BTR_BIAS_SINGLE_NOWAIT = 200,
  BTR_BIAS_MULTI_WAIT = 300,
  BTR_BIAS_MULTI_NOWAIT = 400
};

/* Open modes, passed as the key number of Open. */
enum {
  BTR_MODE_NORMAL = 0,
  BTR_MODE_ACCELERATED = -1,
  BTR_MODE_READ_ONLY = -2,
  BTR_MODE_VERIFY = -3,
  BTR_MODE_EXCLUSIVE = -4
};

/* Status codes. */
enum {
  BTR_STATUS_SUCCESS = 0,
  BTR_STATUS_INVALID_OPERATION = 1,
  BTR_STATUS_IO_ERROR = 2,
  BTR_STATUS_FILE_NOT_OPEN = 3,
  BTR_STATUS_KEY_NOT_FOUND = 4,
  BTR_STATUS_DUPLICATE_KEY = 5,
  BTR_STATUS_INVALID_KEY_NUMBER = 6,
  BTR_STATUS_DIFFERENT_KEY_NUMBER = 7,
  BTR_STATUS_INVALID_POSITIONING = 8,
  BTR_STATUS_END_OF_FILE = 9,
  BTR_STATUS_MODIFIABLE_KEY = 10,
  BTR_STATUS_INVALID_FILE_NAME = 11,
  BTR_STATUS_FILE_NOT_FOUND = 12,
  BTR_STATUS_DISK_FULL = 18,
  BTR_STATUS_KEY_BUFFER_TOO_SHORT = 21,
  BTR_STATUS_DATA_BUFFER_LENGTH = 22,
  BTR_STATUS_PAGE_SIZE = 24,
  BTR_STATUS_CREATE_IO = 25,
  BTR_STATUS_NUMBER_OF_KEYS = 26,
  BTR_STATUS_KEY_POSITION = 27,
  BTR_STATUS_RECORD_LENGTH = 28,
  BTR_STATUS_KEY_LENGTH = 29,
  BTR_STATUS_NOT_A_RECORD_FILE = 30,
  BTR_STATUS_TRANSACTION_ACTIVE = 37,
  BTR_STATUS_TRANSACTION_CONTROL_IO = 38,
  BTR_STATUS_TRANSACTION_ERROR = 39,
  BTR_STATUS_OPERATION_NOT_ALLOWED = 41,
  BTR_STATUS_INVALID_RECORD_ADDRESS = 43,
  BTR_STATUS_INCONSISTENT_KEY_FLAGS = 45,
  BTR_STATUS_ACCESS_DENIED = 46,
  BTR_STATUS_INVALID_ACS = 48,
  BTR_STATUS_KEY_TYPE = 49,
  BTR_STATUS_OWNER_ALREADY_SET = 50,
  BTR_STATUS_INVALID_OWNER = 51,
  BTR_STATUS_FILE_EXISTS = 59,
  BTR_STATUS_REJECT_COUNT = 60,
  BTR_STATUS_INCORRECT_DESCRIPTOR = 62,
  BTR_STATUS_FILTER_LIMIT = 64,
  BTR_STATUS_CONFLICT = 80,
  BTR_STATUS_LOCK_ERROR = 81,
  BTR_STATUS_RECORD_IN_USE = 84,
  BTR_STATUS_FILE_IN_USE = 85,
  BTR_STATUS_HANDLE_TABLE_FULL = 87,
  BTR_STATUS_INCOMPATIBLE_MODE = 88,
  BTR_STATUS_CHUNK_OFFSET_TOO_BIG = 103
};

/* Added to the key number of Create Supplemental Index to give the new key that number
 * (else it gets the lowest number the file does not use), and of Drop Index to keep the
 * numbers of the other keys (else the keys above the dropped one move down by one). */
#define BTR_KEY_NUMBER_GIVEN 0x80

/* Key flags (the 16-bit flag word of a key description). */
enum {
  BTR_KEY_DUPLICATES = 0x0001,
  BTR_KEY_MODIFIABLE = 0x0002,
  BTR_KEY_BINARY = 0x0004,
  BTR_KEY_NULL = 0x0008,
  BTR_KEY_SEGMENTED = 0x0010,
  BTR_KEY_ALTERNATE = 0x0020,
  BTR_KEY_DESCENDING = 0x0040,
  BTR_KEY_REPEAT_DUPLICATES = 0x0080,
  BTR_KEY_EXTENDED = 0x0100,
  BTR_KEY_NULL_ANY_SEGMENT = 0x0200,
  BTR_KEY_CASE_INSENSITIVE = 0x0400,
  BTR_KEY_NAMED_ACS = 0x0800
};

/* File flags. */
enum {
  BTR_FILE_VAR_RECS = 0x0001,
  BTR_FILE_KEY_ONLY = 0x0010,
  BTR_FILE_SPECIFY_KEY_NUMS = 0x0400
};

/* Extended key types (byte 10 of a key description, with BTR_KEY_EXTENDED). */
enum {
  BTR_TYPE_STRING = 0,
  BTR_TYPE_INTEGER = 1,
  BTR_TYPE_FLOAT = 2,
  BTR_TYPE_DATE = 3,
  BTR_TYPE_TIME = 4,
  BTR_TYPE_DECIMAL = 5,
  BTR_TYPE_MONEY = 6,
  BTR_TYPE_LOGICAL = 7,
  BTR_TYPE_LSTRING = 10,
  BTR_TYPE_ZSTRING = 11,
  BTR_TYPE_UNSIGNED_BINARY = 14,
  BTR_TYPE_AUTOINCREMENT = 15,
  BTR_TYPE_BIT = 16,
  BTR_TYPE_CURRENCY = 19,
  BTR_TYPE_TIMESTAMP = 20
};

/* Layout of the file description (Create request, Stat reply): 16 bytes, then one
 * 16-byte key description per segment, then 265-byte collating sequence blocks.
 * All multi-byte fields little-endian. */
#define BTR_FILE_SPEC_SIZE 16
#define BTR_KEY_SPEC_SIZE 16
#define BTR_ACS_BLOCK_SIZE 265

int16_t BTRCALL(uint16_t op, void* posBlock, void* dataBuf, uint32_t* dataLen, void* keyBuf,
                uint8_t keyLen, int8_t keyNum);
int16_t BTRCALLID(uint16_t op, void* posBlock, void* dataBuf, uint32_t* dataLen, void* keyBuf,
                  uint8_t keyLen, int8_t keyNum, void* clientId);

/* BTRCALLBACK actions. Registering returns the previous callback and user data through
 * the two out-pointers when they are not null. */
enum { BTR_CALLBACK_REGISTER = 1, BTR_CALLBACK_UNREGISTER = 2 };
typedef int16_t (*BTR_CALLBACK_FUNC)(void* userData);
int16_t BTRCALLBACK(uint16_t action, uint16_t option, BTR_CALLBACK_FUNC callback,
                    BTR_CALLBACK_FUNC* previous, void* userData, void** previousUserData);

/* Check and salvage: an extra entry point, for the data-file utility's check and recover
 * commands. Not part of the record manager's call interface; a call layer finds it by
 * name (dlsym) and must cope with an engine that lacks it.
 *
 * BTRCHECK examines the file at path (a zero-terminated name) in one read snapshot,
 * while others may go on using it: every stored record is read with its variable part
 * and bounds-checked against the file's layout; every index entry must name a record
 * that is there and whose key gives that entry; every record must be in every index it
 * belongs to (null keys excepted); the unique-value counts and auto-increment marks must
 * agree with the records; every variable-part chunk must belong to a record. Each
 * problem found is reported once, as one line of text without a newline, through
 * report(userData, line) when report is not null.
 *
 * With salvagePath (not null), every record that could be read whole is copied into a
 * new file at that path, with the same file and key descriptions, positions, owner
 * name and auto-increment marks; the copy's indexes are built afresh from the records.
 * A record whose value repeats in a unique key of the copy is left out (and reported).
 *
 * summary (may be null) receives the counts below. Statuses:
 *    0  no problem found (and the copy, when asked for, is written)
 *    2  problems found, each reported (the copy, when asked for, is written)
 *    1  path is null or empty
 *   12, 11, 30, 46, 85  the file cannot be opened (as Open answers: 30 also when its own
 *       description in the file is unreadable, which leaves nothing to check by; 2 when
 *       an earlier call of this process met damage in it and it is still open)
 * A memory fault that damaged pages cause while the check reads them is caught (as in
 * every engine call) and reported as a problem.
 *   59  salvagePath exists (nothing is overwritten); 25, 18, 46 creating it failed
 * Thread-safety: as the other entry points. */
typedef struct BTR_CHECK_SUMMARY {
  uint32_t records;        /* records read whole */
  uint32_t damaged;        /* stored records that could not be read whole */
  uint64_t indexEntries;   /* index entries examined, all keys together */
  uint32_t problems;       /* problems reported */
  uint32_t salvaged;       /* records written to the copy */
} BTR_CHECK_SUMMARY;
typedef void (*BTR_CHECK_REPORT)(void* userData, const char* line);
int16_t BTRCHECK(const char* path, const char* salvagePath, BTR_CHECK_REPORT report,
                 void* userData, BTR_CHECK_SUMMARY* summary);

#ifdef __cplusplus
}
#endif

#endif /* WBTRV32_H */
