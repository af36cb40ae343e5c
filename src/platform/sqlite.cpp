/*
 * Thin wrappers that turn SQLite return codes into thrown SqlFailure values and tie statements and
 * transactions to object lifetimes. A Statement is prepared in its constructor, bound through the
 * chainable Bind calls, stepped, reset for reuse and finalized by its destructor. Transaction
 * holds the write lock from construction until Commit, or rolls back when destroyed.
 */
#include "platform/sqlite.h"

#include <sqlite3.h>

namespace tvx {
namespace {

void Check(int rc) {
  // Masking with 0xFF keeps the primary code of an extended one, so busy() can compare with
  // SQLITE_BUSY and SQLITE_LOCKED.
  if (rc != SQLITE_OK) throw SqlFailure{sqlite3_errstr(rc), rc & 0xFF};
}

int ErrorCode(sqlite3* db) { return sqlite3_errcode(db) & 0xFF; }

}  // namespace

bool SqlFailure::busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Statement::Statement(sqlite3* db, std::string_view sql) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    throw SqlFailure{sqlite3_errmsg(db), ErrorCode(db)};
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, int64_t number) {
  Check(sqlite3_bind_int64(stmt_, index, number));
  return *this;
}

Statement& Statement::BindText(int index, std::string_view text) {
  Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A null data pointer would bind NULL, so an empty view passes "" instead; SQLITE_TRANSIENT
  // makes SQLite copy the bytes, so the caller's buffer need not outlive the call.
  Check(sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(),
                          static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt_);
  throw SqlFailure{sqlite3_errmsg(db), ErrorCode(db)};
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // Clearing the bindings keeps a value of the previous run from reaching the next one.
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Bytes(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

void Exec(sqlite3* db, std::string_view sql) {
  // Copied so the SQL is NUL-terminated, which a string_view need not be.
  std::string text(sql);
  char* message = nullptr;
  if (int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message); rc != SQLITE_OK) {
    SqlFailure failure{message ? message : sqlite3_errmsg(db), rc & 0xFF};
    sqlite3_free(message);
    throw failure;
  }
}

int64_t LastInsertId(sqlite3* db) { return sqlite3_last_insert_rowid(db); }

int ChangedRows(sqlite3* db) { return sqlite3_changes(db); }

Transaction::Transaction(sqlite3* db) : db_(db) { Exec(db_, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // No Exec here, because a destructor must not throw; done_ is set only after COMMIT succeeded,
  // so a failed commit is still rolled back.
  if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  Exec(db_, "COMMIT");
  done_ = true;
}

std::string FileUri(const std::string& native_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (char c : native_path) {
    auto byte = static_cast<unsigned char>(c);
    // For example "/a b%" gives "file:/a b%25": a space stays, '%' becomes %25.
    if (c == '%' || c == '?' || c == '#' || byte < 0x20 || byte >= 0x7f) {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    } else {
      uri += c;
    }
  }
  return uri;
}

}  // namespace tvx
