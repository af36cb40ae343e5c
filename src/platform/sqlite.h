// SQLite handles with their owners: a connection, prepared statements and a transaction that
// rolls back by itself unless it was committed. Every failed call throws SqlFailure with SQLite's
// own text; the callers turn it into their operation's error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tvx {

struct SqlFailure {
  std::string text;
  int code = 0;  // SQLite's primary result code

  // Another connection holds the lock this call needed: worth another try, no fault of the store.
  bool busy() const;
};

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t number);
  Statement& BindText(int index, std::string_view text);
  // A zero-length blob still binds as a blob, never as NULL.
  Statement& BindBlob(int index, std::string_view bytes);
  // True while there is a row.
  bool Step();
  // Ready to run again with new bindings.
  void Reset();
  int64_t Int(int column) const;
  std::string Bytes(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one or more statements without results.
void Exec(sqlite3* db, std::string_view sql);
int64_t LastInsertId(sqlite3* db);
// Rows changed by the last statement.
int ChangedRows(sqlite3* db);

// BEGIN IMMEDIATE on construction (the write lock is taken at once, so a busy store fails here
// and not half way); ROLLBACK on destruction unless Commit() succeeded.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();

 private:
  sqlite3* db_;
  bool done_ = false;
};

// The "file:" URI of a native path, for opening with URI parameters.
std::string FileUri(const std::string& native_path);

}  // namespace tvx
