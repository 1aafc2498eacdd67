// LMDB's write calls, each after the check of the file's pages (page_check.h): every
// write the engine makes goes through these, so that LMDB never modifies a file whose
// pages it would copy or change past their bounds. A damaged page throws DamagedPages
// before LMDB is called; FileEnv::Write then answers 2 and nothing reaches the file.
#pragma once

#include <lmdb.h>

#include "platform/wbtrv32/page_check.h"

namespace wbtrv {

inline int CheckedPut(MDB_txn* txn, MDB_dbi dbi, MDB_val* key, MDB_val* data, unsigned flags) {
  CheckPagesBeforeWrite(txn);
  return mdb_put(txn, dbi, key, data, flags);
}

// A delete of a key that is not there changes nothing, and every Open that may write
// makes such deletes (its recovery clears a mark that is mostly absent): the pages are
// checked only when there is something to delete.
inline int CheckedDel(MDB_txn* txn, MDB_dbi dbi, MDB_val* key, MDB_val* data) {
  if (!PagesChecked(txn)) {
    MDB_val found;
    int rc = mdb_get(txn, dbi, key, &found);
    if (rc != 0) return rc;
    CheckPagesBeforeWrite(txn);
  }
  return mdb_del(txn, dbi, key, data);
}

inline int CheckedCursorPut(MDB_cursor* cursor, MDB_val* key, MDB_val* data, unsigned flags) {
  CheckPagesBeforeWrite(mdb_cursor_txn(cursor));
  return mdb_cursor_put(cursor, key, data, flags);
}

inline int CheckedCursorDel(MDB_cursor* cursor, unsigned flags) {
  CheckPagesBeforeWrite(mdb_cursor_txn(cursor));
  return mdb_cursor_del(cursor, flags);
}

inline int CheckedDrop(MDB_txn* txn, MDB_dbi dbi, int del) {
  CheckPagesBeforeWrite(txn);
  return mdb_drop(txn, dbi, del);
}

// mdb_dbi_open with MDB_CREATE writes the new database's record into the main database.
inline int CheckedDbiOpen(MDB_txn* txn, const char* name, unsigned flags, MDB_dbi* dbi) {
  if (flags & MDB_CREATE) CheckPagesBeforeWrite(txn);
  return mdb_dbi_open(txn, name, flags, dbi);
}

}  // namespace wbtrv
